#pragma once
// A file written under a temporary name in its own folder and renamed into place
// only when complete, so a reader never sees half a file and a failed write leaves
// the old file (if any) as it was. The temporary name ".<name>.XXXXXX.part" starts
// with a dot and does not end in ".jpg", so no picture listing ever shows it.
#include <cstdio>
#include <string>

namespace store {

class AtomicFile {
public:
    explicit AtomicFile(std::string path);
    ~AtomicFile(); // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file (mode 0666 less the umask). False when it cannot
    // be created (missing or unwritable folder, bad name); errno tells why.
    bool Open();
    std::FILE* Stream() const { return m_stream; }
    const std::string& TempPath() const { return m_tempPath; }

    // Flushes, syncs, closes and renames into place. False on any failure, which
    // also removes the temporary file.
    bool Commit();
    // Closes and removes the temporary file.
    void Discard();

private:
    std::string m_path;
    std::string m_tempPath;
    std::FILE* m_stream = nullptr;
};

} // namespace store
