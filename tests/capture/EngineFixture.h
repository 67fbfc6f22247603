/*
 * Gives each engine test a visible 642 x 482 host frame, records every prompt's text in messages
 * and every debug line in debug, and resets the engine's requested size to -1. Start installs one
 * virtual device and starts video at 640 x 480, writing the resulting size into width and height.
 * TearDown stops the video and detaches the notify window, the debug tap, the prompt script and
 * the virtual devices before the host is destroyed.
 */
#pragma once
// A host window and recorded prompts for tests of the capture engine.
#include "capture/CaptureEngine.h"
#include "platform/DebugOut.h"
#include "platform/Prompts.h"
#include "platform/media/Devices.h"
#include "platform/media/Media.h"

#include <QFrame>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        media::Initialize();
        host = std::make_unique<QFrame>();
        host->setFrameStyle(QFrame::Box | QFrame::Plain);
        host->setLineWidth(1);
        host->resize(642, 482);
        host->show();
        // Every prompt is answered with Ok, so no dialog waits for a user.
        prompts::SetScript([this](const prompts::Prompt& p, QString*) {
            messages << p.text;
            return int(prompts::Ok);
        });
        platform::SetDebugTap([this](const std::string& text) {
            // The tap appends under the same lock DebugSaid takes while searching, so appending
            // and searching never overlap.
            std::lock_guard<std::mutex> lock(debugLock);
            debug.push_back(text);
        });
        capture::Engine().nRequestWidth = -1;
        capture::Engine().nRequestHeight = -1;
    }

    void TearDown() override
    {
        // Video stops before the host goes, since the video window is a child of the host.
        capture::StopVideo();
        capture::Engine().hNotifyWnd = nullptr;
        platform::SetDebugTap(nullptr);
        prompts::ClearScript();
        media::UseSystemDevices();
        host.reset();
    }

    static media::VirtualMicroscope Device(const std::string& name = "Korvix Q9", bool still = true)
    {
        media::VirtualMicroscope microscope;
        microscope.friendlyName = name;
        microscope.hasStillOutput = still;
        return microscope;
    }

    bool Start(const media::VirtualMicroscope& microscope, int index = 0)
    {
        media::UseVirtualDevices({ microscope });
        // An index past the one-device list makes StartVideo fail.
        return capture::StartVideo(index, host.get(), 640, 480, width, height);
    }

    bool DebugSaid(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(debugLock);
        for (const std::string& d : debug)
            if (d == line)
                return true;
        return false;
    }

    std::unique_ptr<QFrame> host;
    QStringList messages;
    std::mutex debugLock;
    std::vector<std::string> debug;
    int width = 0;
    int height = 0;
};
