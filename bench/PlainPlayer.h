#pragma once
// The floor the live video benchmarks measure the program against: a plain
// GStreamer pipeline of one of their sources (BenchSources.h) into a chain given
// in gst-launch syntax, with nothing of the program in it but, for the virtual
// microscope, its source. No toolkit, no event loop: the pipeline's threads do
// all the work.
#include "bench/BenchSources.h"
#include "platform/media/GstPtr.h"

#include <gst/gst.h>

#include <functional>
#include <string>

namespace bench {

class PlainPlayer {
public:
    // source ! chain; decodeJpeg as for MakeSourceHead. Nothing runs yet.
    PlainPlayer(Source source, bool decodeJpeg, const std::string& chain);
    ~PlainPlayer() { Stop(); }
    PlainPlayer(const PlainPlayer&) = delete;
    PlainPlayer& operator=(const PlainPlayer&) = delete;

    // Whether the pipeline was built; a message went to stderr when not.
    bool ok() const { return m_ok; }
    // The source's output pad (owned by the pipeline).
    GstPad* SourcePad() const { return m_source.out; }
    // The element of the chain named name (null when there is none).
    media::GstPtr<GstElement> Element(const char* name) const;

    // Plays, waits until started() holds (at most 20 s), then a second more for
    // the stream to settle.
    void Start(const std::function<bool()>& started);
    // Waits up to timeout for the end of the stream, or an error, on the bus.
    void WaitForEnd(GstClockTime timeout);
    // Stops the pipeline and takes it apart, the microscope's bin out first (its
    // filter owns it): a file it wrote is closed then. Done by the destructor
    // otherwise.
    void Stop();

private:
    SourceHead m_source;
    GstElement* m_pipeline = nullptr;
    bool m_ok = false;
};

} // namespace bench
