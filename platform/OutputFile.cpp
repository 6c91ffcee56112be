/*
 * Gives each output a hidden folder beside its target, lets GDAL write there through a virtual
 * file system that remembers the first failed write, and renames the results into place on commit.
 * A process-wide list, guarded by one mutex, ties each folder to its failure record; files opened
 * in that folder share the record with the output object. The order is construct, write through
 * gdalPath(), close the dataset, then commit: closing flushes, so a failure may only show then.
 * Without a commit, the destructor removes the folder.
 */
#include "platform/OutputFile.h"

#include "FZTiePointDataset.h"
#include "platform/GdalErrorLatch.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <unistd.h>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

namespace fz {

/// The first write that failed in an output's temporary folder.
struct WriteFailure {
    std::atomic<bool> failed{false};
    std::atomic<int> error{0};
    // Only the caller that flips `failed` stores its code, so later failures do not hide the first
    // cause. A code of 0, when the failing call left errno unset, becomes EIO.
    void record(int code)
    {
        bool expected = false;
        if (failed.compare_exchange_strong(expected, true))
            error = code != 0 ? code : EIO;
    }
};

namespace {

/// The temporary folders of the outputs being written, so that a process
/// ending on a signal can remove them; `ending` once it does.
struct Pending {
    // Guards both the list and `ending`. It is not recursive: opening a file under the prefix
    // locks it too, in failureOf, so code that holds it must use plain paths.
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<WriteFailure>> folders;
    bool ending = false;
};

Pending& pending()
{
    // Never destroyed: a signal may end the process while static objects
    // are being torn down.
    static Pending* all = new Pending;
    return *all;
}

/// Removes `folder` and what is in it; a file made inside while it is
/// being removed is caught by the next pass.
void removeFolder(const std::string& folder)
{
    for (int pass = 0; pass < 3; ++pass) {
        VSIStatBufL stat;
        if (VSIStatL(folder.c_str(), &stat) != 0)
            return;
        VSIRmdirRecursive(folder.c_str());
    }
}

// ---- the virtual file system GDAL writes outputs through: each call
// passed on to the file under it, and the first failed write kept for its
// output's folder, after which that file takes no more writes.

const char* const prefix = "/vsifz_output/";

struct WatchedFile {
    VSILFILE* file = nullptr;
    std::shared_ptr<WriteFailure> failure;
};

// Finds the record of the output whose folder holds `path`, or null for a path outside them all.
// The slash added to the folder matters: without it, a folder ending in "part-7-1" would also
// claim files of "part-7-10". The shared pointer keeps the record alive for the open file after
// the folder leaves the list.
std::shared_ptr<WriteFailure> failureOf(const char* path)
{
    Pending& all = pending();
    std::lock_guard<std::mutex> lock(all.mutex);
    const std::string name = path;
    for (const auto& [folder, failure] : all.folders)
        if (name.compare(0, folder.size() + 1, folder + "/") == 0)
            return failure;
    return nullptr;
}

// GDAL takes the prefix off before it calls these, so `path` is already the real one and goes on
// unchanged. The unused first argument is the plugin's user data.
int watchedStat(void*, const char* path, VSIStatBufL* stat, int flags)
{
    return VSIStatExL(path, stat, flags);
}
int watchedUnlink(void*, const char* path) { return VSIUnlink(path); }
int watchedRename(void*, const char* from, const char* to) { return VSIRename(from, to); }
int watchedMkdir(void*, const char* path, long mode) { return VSIMkdir(path, mode); }
int watchedRmdir(void*, const char* path) { return VSIRmdir(path); }
char** watchedReadDir(void*, const char* path, int most) { return VSIReadDirEx(path, most); }

void* watchedOpen(void*, const char* path, const char* access)
{
    VSILFILE* file = VSIFOpenL(path, access);
    if (file == nullptr)
        return nullptr;
    // GDAL holds this object as its file handle until watchedClose deletes it. If it cannot be
    // allocated, the real file is closed here, since nobody else would know of it.
    auto* watched = new (std::nothrow) WatchedFile{file, failureOf(path)};
    if (watched == nullptr)
        VSIFCloseL(file);
    return watched;
}

WatchedFile& watched(void* file) { return *static_cast<WatchedFile*>(file); }

bool refusesWrites(const WatchedFile& f) { return f.failure && f.failure->failed; }

vsi_l_offset watchedTell(void* file) { return VSIFTellL(watched(file).file); }
int watchedSeek(void* file, vsi_l_offset offset, int whence)
{
    return VSIFSeekL(watched(file).file, offset, whence);
}
size_t watchedRead(void* file, void* buffer, size_t size, size_t count)
{
    return VSIFReadL(buffer, size, count, watched(file).file);
}
int watchedEof(void* file) { return VSIFEofL(watched(file).file); }

size_t watchedWrite(void* file, const void* buffer, size_t size, size_t count)
{
    WatchedFile& f = watched(file);
    // Once any file of the output has failed, writes to its sibling files are refused too, because
    // they share the record. The caller sees 0 items written and the first failure's errno.
    if (refusesWrites(f)) {
        errno = f.failure->error;
        return 0;
    }
    // Cleared first, so that a short write that sets no errno is not recorded with a stale code
    // from an earlier call.
    errno = 0;
    const size_t written = VSIFWriteL(buffer, size, count, f.file);
    if (written < count && f.failure)
        f.failure->record(errno);
    return written;
}

int watchedFlush(void* file)
{
    WatchedFile& f = watched(file);
    if (refusesWrites(f))
        return -1;
    errno = 0;
    const int flushed = VSIFFlushL(f.file);
    if (flushed != 0 && f.failure)
        f.failure->record(errno);
    return flushed;
}

// Changing the length can also run out of space, so it is refused and recorded like a write.
int watchedTruncate(void* file, vsi_l_offset size)
{
    WatchedFile& f = watched(file);
    if (refusesWrites(f))
        return -1;
    errno = 0;
    const int done = VSIFTruncateL(f.file, size);
    if (done != 0 && f.failure)
        f.failure->record(errno);
    return done;
}

int watchedClose(void* file)
{
    WatchedFile* f = static_cast<WatchedFile*>(file);
    errno = 0;
    // Closing flushes what the file still buffers: a write too.
    const int closed = VSIFCloseL(f->file);
    if (closed != 0 && f->failure)
        f->failure->record(errno);
    delete f;
    return closed;
}

// Runs once per process, on the first output that needs it. GDAL copies the callbacks on
// installation, so the struct can be freed at once.
void installWatchedFiles()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VSIFilesystemPluginCallbacksStruct* cb = VSIAllocFilesystemPluginCallbacksStruct();
        cb->stat = watchedStat;
        cb->unlink = watchedUnlink;
        cb->rename = watchedRename;
        cb->mkdir = watchedMkdir;
        cb->rmdir = watchedRmdir;
        cb->read_dir = watchedReadDir;
        cb->open = watchedOpen;
        cb->tell = watchedTell;
        cb->seek = watchedSeek;
        cb->read = watchedRead;
        cb->eof = watchedEof;
        cb->write = watchedWrite;
        cb->flush = watchedFlush;
        cb->truncate = watchedTruncate;
        cb->close = watchedClose;
        VSIInstallPluginHandler(prefix, cb);
        VSIFreeFilesystemPluginCallbacksStruct(cb);
    });
}

// "a.tif" gives ".", "/a.tif" gives "/", and "/d/a.tif" gives "/d".
std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Does not throw when the folder cannot be made: `why` is set, `folder` and `temporary` stay
// empty, and a later commit fails with that reason.
OutputFile::OutputFile(std::string target) : finalPath(std::move(target))
{
    static std::atomic<unsigned> made{0};
    const std::string name = nameOf(finalPath);
    if (name.empty() || name == "." || name == "..") {
        why = "cannot write " + finalPath + ": no file name";
        return;
    }
    const std::string parent = parentOf(finalPath);
    Pending& all = pending();
    std::lock_guard<std::mutex> lock(all.mutex);
    if (all.ending) {
        why = "cannot write " + finalPath + ": the program is ending";
        return;
    }
    // Made under the lock, so that discardAll never misses a folder.
    for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
        // For "/d/a.tif" in process 7 the first candidate is "/d/.a.tif.part-7-0". The counter is
        // shared by all outputs, so two writers of the same target get different folders. A name
        // left by an earlier process is skipped by trying the next number; another error ends the
        // loop, with errno kept for the message.
        const std::string candidate = parent + "/." + name + ".part-" +
                                      std::to_string(getpid()) + "-" +
                                      std::to_string(made++);
        if (VSIMkdir(candidate.c_str(), 0755) == 0)
            folder = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (folder.empty()) {
        why = "cannot write " + finalPath + ": " + std::strerror(errno);
        return;
    }
    writes = std::make_shared<WriteFailure>();
    // From here on discardAll can find the folder, and failureOf can match files opened in it.
    all.folders.emplace(folder, writes);
    temporary = folder + "/" + name;
}

std::string OutputFile::gdalPath() const
{
    // GDAL's own virtual file systems (/vsimem/) are not a disk that fills,
    // and GeoPackages on them do not survive a second layer of them.
    if (temporary.empty() || temporary.rfind("/vsi", 0) == 0)
        return temporary;
    installWatchedFiles();
    // For example, "/d/.a.tif.part-7-0/a.tif" becomes "/vsifz_output//d/.a.tif.part-7-0/a.tif";
    // what follows the prefix is the real path again.
    return prefix + temporary;
}

bool OutputFile::failed() const
{
    return writes && writes->failed;
}

OutputFile::~OutputFile()
{
    if (folder.empty())
        return;
    Pending& all = pending();
    std::lock_guard<std::mutex> lock(all.mutex);
    // After a commit the files have moved out, so only the list entry is left to erase.
    if (!committed)
        removeFolder(folder);
    all.folders.erase(folder);
}

std::string OutputFile::failure(const std::string& reason) const
{
    // The recorded system error wins over `reason`, which may only describe a consequence of it.
    if (failed())
        return "cannot write " + finalPath + ": " + std::strerror(writes->error);
    std::string text = reason;
    // Longest name first: each one contains the next, so replacing the folder first would leave
    // the prefix and file name behind in the message. The search goes on after the inserted
    // target, so a replacement is not searched again. Names that are empty, when no folder was
    // made, are skipped.
    for (const std::string& own : {gdalPath(), temporary, folder}) {
        for (std::size_t at = own.empty() ? std::string::npos : text.find(own);
             at != std::string::npos; at = text.find(own, at + finalPath.size()))
            text.replace(at, own.size(), finalPath);
    }
    return "cannot write " + finalPath + (text.empty() ? "" : ": " + GdalErrorLatch::oneLine(text));
}

bool OutputFile::commit(std::string& error)
{
    if (folder.empty()) {
        error = why;
        return false;
    }
    if (failed()) {
        error = failure("");
        return false;
    }
    Pending& all = pending();
    // Held through all the renames, so discardAll runs either before the first or after the last,
    // not between two files of one output.
    std::lock_guard<std::mutex> lock(all.mutex);
    if (all.ending) {
        error = "cannot write " + finalPath + ": the program is ending";
        return false;
    }
    const std::string parent = parentOf(finalPath);
    char** names = VSIReadDir(folder.c_str());
    bool moved = true;
    for (int i = 0; names != nullptr && names[i] != nullptr && moved; ++i) {
        const std::string entry = names[i];
        if (entry == "." || entry == "..")
            continue;
        // The folder lies in the target's own directory, so this is a rename within one place and
        // not a copy. The first failure stops the loop and leaves `committed` false, so the
        // destructor still removes the folder.
        if (VSIRename((folder + "/" + entry).c_str(), (parent + "/" + entry).c_str()) != 0) {
            error = "cannot write " + parent + "/" + entry + ": " + std::strerror(errno);
            moved = false;
        }
    }
    CSLDestroy(names);
    if (!moved)
        return false;
    VSIRmdir(folder.c_str());
    committed = true;
    return true;
}

void OutputFile::discardAll() noexcept
{
    try {
        Pending& all = pending();
        std::lock_guard<std::mutex> lock(all.mutex);
        // Stays set for the rest of the process: constructors and commits that waited for the lock
        // see it and fail. Entries stay listed, and each output's destructor erases its own.
        all.ending = true;
        for (const auto& entry : all.folders)
            removeFolder(entry.first);
    } catch (...) {
        // Nothing more can be done for a process that is ending.
    }
}

void discardUnfinishedOutputs() noexcept
{
    OutputFile::discardAll();
}

}  // namespace fz
