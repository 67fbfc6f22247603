#pragma once
// Side branches of a running graph (a recording). A source's capture output goes
// through a tee, where a branch joins the stream and leaves it again without the
// stream stopping. A branch's troubles stay with the branch: an error inside it
// ends the branch, never the graph, and nothing the branch does holds up the
// stream (no reconfiguration upstream, no waiting on it).
//
// A branch ends in two steps. First it takes no more frames and an end of stream
// goes into it after the last frame it took; then, once that end of stream has
// gone all through it (the branch has drained) or the drain limit has passed,
// it leaves the graph and is told so (StreamBranch::OnDetached). Ending returns
// at once and the second step comes later on the graph's thread (End), or it
// waits for the second step (Finish: the graph stopping, the program ending).
#include "platform/media/GstPtr.h"
#include "platform/media/MediaTypes.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace media {

// A branch fed from the stream of a source's capture output: a bin with one input
// pad, "sink".
class StreamBranch {
public:
    virtual ~StreamBranch() = default;
    virtual GstElement* Bin() const = 0;
    // Streaming threads: an element of the bin posted an error. The branch is
    // ended soon after, on the graph's thread.
    virtual void OnBranchError(const std::string& text) = 0;
    // drained is called, on whichever thread sees it (at once when it has already
    // happened), when the end of stream has gone all through the bin. Null stops
    // the call: once that returns, drained is neither running nor called again.
    virtual void SetDrainedHandler(std::function<void()> drained) = 0;
    // The graph's thread: the branch has left the graph (ended, after an error,
    // or because the graph stopped).
    virtual void OnDetached() = 0;
};

// The tee put on a source's capture output (owned by pipeline): main is its
// output towards the rest of the graph. Null when it cannot be made or linked.
GstElement* AddTee(GstElement* pipeline, GstPad* out, GstPtr<GstPad>& main);
void RemoveTee(GstElement* pipeline, GstPad* out, GstElement* tee, GstPtr<GstPad>& main);

// The branches of one graph. Lives on the graph's thread; the graph ends every
// branch (FinishAll) before it lets its pipeline go.
class BranchSet : public QObject {
    Q_OBJECT
public:
    explicit BranchSet(GstElement* pipeline);
    ~BranchSet() override;

    // Joins branch to the stream through tee (the pipeline running).
    HRESULT Attach(GstElement* tee, const std::shared_ptr<StreamBranch>& branch);
    // Starts ending the branch and returns at once. S_FALSE when it is not in
    // the graph or already ending.
    HRESULT End(StreamBranch* branch);
    // Ends the branch (or goes on with the ending under way) and returns once it
    // has left the graph. S_FALSE when it is not in the graph.
    HRESULT Finish(StreamBranch* branch);
    void FinishAll();

    // Streaming threads (the bus handler): source posted an error. True when it
    // belongs to a branch, which then takes no more frames and is ended on the
    // graph's thread.
    bool TakeError(GstObject* source, const std::string& text);

signals:
    // Emitted on streaming threads; delivered (queued) on the graph's thread.
    void Drained(quint64 id);
    void Failed(quint64 id);

private:
    struct Entry;

    std::shared_ptr<Entry> Find(StreamBranch* branch) const;
    std::shared_ptr<Entry> Find(quint64 id) const;
    // Marks entry as ending; false when it already was.
    bool MarkEnding(Entry& entry);
    // The first step: no more frames, then an end of stream after the last one.
    // False when there is nothing to drain.
    bool BeginDrain(const std::shared_ptr<Entry>& entry);
    // The second step: the branch leaves the graph.
    void Remove(const std::shared_ptr<Entry>& entry);
    void OnDrained(quint64 id);
    void OnFailed(quint64 id);
    void OnLimitPassed(quint64 id);

    GstElement* m_pipeline; // owns this set's graph
    quint64 m_nextId = 1;

    // Entries: added and removed on the graph's thread, read by streaming
    // threads; drained and the ending's state are guarded by m_lock too.
    mutable std::mutex m_lock;
    std::condition_variable m_drained;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace media
