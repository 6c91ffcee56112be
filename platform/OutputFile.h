// An output written into a temporary folder beside its target and moved
// into place when complete, so that nobody reads half a file under the
// target's name, and a write that fails or is interrupted leaves nothing.
#ifndef FZ_PLATFORM_OUTPUT_FILE_H
#define FZ_PLATFORM_OUTPUT_FILE_H

#include <memory>
#include <string>

namespace fz {

struct WriteFailure;

class OutputFile {
public:
    /// Makes the temporary folder ".NAME.part-..." in the target's folder.
    /// A folder, not a file, because GDAL writes some outputs as several
    /// files (a shapefile's .shx and .dbf, a second layer's file, a
    /// GeoPackage's journal): every one of them is written under its own
    /// name inside it and moved out with the rest.
    explicit OutputFile(std::string target);
    /// Removes the temporary folder, unless committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Where to write the output: the target's name inside the temporary
    /// folder; empty when the folder could not be made (see `error`).
    const std::string& path() const { return temporary; }
    /// The same file for GDAL to write, through a virtual file system of
    /// ours that keeps the first write that fails and refuses every write
    /// after it: GDAL's drivers do not all check their writes (GeoJSON
    /// would leave a truncated file and report nothing), and libtiff
    /// rewrites its directory onto a full disk again and again. path()
    /// itself for a target on one of GDAL's virtual file systems.
    std::string gdalPath() const;
    /// Whether a write through gdalPath() failed.
    bool failed() const;
    const std::string& target() const { return finalPath; }
    /// Why no temporary folder could be made.
    const std::string& error() const { return why; }
    /// "cannot write TARGET: " and why, in one short line: the first write
    /// that failed (its system error), else `reason`, the temporary
    /// folder's name in it replaced by the target's.
    std::string failure(const std::string& reason) const;
    /// Moves every file written into the temporary folder beside the
    /// target, replacing files of the same names; false, with `error`, when
    /// one cannot be moved, a write failed or the process is ending
    /// (discardAll).
    bool commit(std::string& error);

    /// Removes the temporary folder of every output not yet committed, in
    /// any thread, and makes every later output fail: for a process about
    /// to end on a signal.
    static void discardAll() noexcept;

private:
    std::string finalPath, folder, temporary, why;
    std::shared_ptr<WriteFailure> writes;
    bool committed = false;
};

}  // namespace fz

#endif
