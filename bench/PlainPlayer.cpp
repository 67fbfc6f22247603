/*
 * Builds a plain GStreamer pipeline from a source head and a chain parsed from gst-launch text,
 * then drives it. The constructor only builds it; Start plays it and polls until it runs;
 * WaitForEnd blocks on the bus; Stop, also run by the destructor, sets the pipeline to NULL and
 * frees it.
 */
#include "bench/PlainPlayer.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace bench {

PlainPlayer::PlainPlayer(Source source, bool decodeJpeg, const std::string& chain)
{
    GError* error = nullptr;
    // TRUE ghosts the bin's unlinked pads, so the chain's first free sink pad can be fetched as
    // "sink".
    GstElement* tail = gst_parse_bin_from_description(chain.c_str(), TRUE, &error);
    g_clear_error(&error);
    m_pipeline = gst_pipeline_new(nullptr);
    m_source = MakeSourceHead(source, decodeJpeg);
    media::GstPtr<GstPad> in(tail ? gst_element_get_static_pad(tail, "sink") : nullptr);
    const bool headIn = m_source.head && gst_bin_add(GST_BIN(m_pipeline), m_source.head);
    // When the add fails, the head is not in the pipeline, and clearing it keeps Stop from
    // removing it.
    if (!headIn)
        m_source.head = nullptr; // not the pipeline's to take out
    const bool tailIn = tail && gst_bin_add(GST_BIN(m_pipeline), tail);
    // A parsed bin left out of the pipeline is still this code's reference, so it is released
    // here.
    if (tail && !tailIn)
        gst_object_unref(tail);
    m_ok = headIn && tailIn && m_source.out && in && gst_pad_link(m_source.out, in.get()) == GST_PAD_LINK_OK;
    if (!m_ok)
        std::fprintf(stderr, "plain player: cannot be built\n");
}

void PlainPlayer::Stop()
{
    if (!m_pipeline)
        return;
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    if (m_source.head)
        gst_bin_remove(GST_BIN(m_pipeline), m_source.head);
    // Runs after the head is out and while m_source.microscope still lives; that is reset only
    // afterwards.
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    m_source.microscope.reset();
}

media::GstPtr<GstElement> PlainPlayer::Element(const char* name) const
{
    return media::GstPtr<GstElement>(gst_bin_get_by_name(GST_BIN(m_pipeline), name));
}

void PlainPlayer::Start(const std::function<bool()>& started)
{
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    const auto start = std::chrono::steady_clock::now();
    // Polls every 10 ms; after 20 s it goes on even if started() never held.
    while (!started() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(1)); // settle
}

void PlainPlayer::WaitForEnd(GstClockTime timeout)
{
    media::GstPtr<GstBus> bus(gst_element_get_bus(m_pipeline));
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus.get(), timeout, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // Null when the timeout ran out with neither message.
    if (message)
        gst_message_unref(message);
}

} // namespace bench
