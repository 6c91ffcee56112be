#!/usr/bin/python3
"""Runs fz-tiepoints into the faults a careful user meets: a full disk, an
output named like an input, a FIFO given as a raster, rasters of one base
name, a raster removed, emptied or cut short between planning and matching,
many threads under a low limit on open files, 800 rasters of one
footprint, a signal while it writes, a reader that closes its stdout.

    check_faults.py PROGRAM outputs|inputs

Full disks are a file-size limit (RLIMIT_FSIZE, set in the child before it
runs the tool, SIGXFSZ ignored so that a write fails with EFBIG instead of
killing it), and a small tmpfs where a mount namespace can be had (ENOSPC,
the disk filling while a warp is written). Every run is bounded by a
timeout, so that a tool that hangs fails the check instead of stalling it."""

import hashlib
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

PROGRAM = sys.argv[1]
SMALL = ["--template", "64", "--search", "96", "--grid", "5x5", "--threads", "2"]
failures = []


def run(args, limit=None, timeout=60, **kwargs):
    def child():
        if limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return subprocess.run([PROGRAM] + args, capture_output=True, text=True, timeout=timeout,
                          preexec_fn=child, **kwargs)


def expect(case, condition, result=None):
    if condition:
        return
    detail = "" if result is None else f"\n  status {result.returncode}\n  stderr: {result.stderr}"
    failures.append(f"{case}{detail}")


def files_in(folder):
    """Every file and folder beneath `folder`, hidden ones included."""
    found = []
    for root, folders, files in os.walk(folder):
        found += [os.path.join(root, f) for f in folders + files]
    return sorted(found)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def full_disk(work, rasters):
    # Each output alone, its first write failing (1 KiB) or a later one (64
    # KiB: the header and the first tiles or pages are written).
    cases = [("--csv", "points.csv", 1024), ("--vector", "points.gpkg", 1024),
             ("--vector", "points.gpkg", 65536), ("--vector", "points.geojson", 1024),
             ("--vector", "points.shp", 1024), ("--vrt", "gcp", 1024),
             ("--warp", "warped", 1024), ("--warp", "warped", 65536),
             ("--png", "points.png", 1024), ("--png", "points.png", 65536)]
    for flag, name, limit in cases:
        case = f"full disk ({limit} bytes), {flag} {name}"
        out = os.path.join(work, "full")
        os.mkdir(out)
        target = os.path.join(out, name)
        try:
            result = run(rasters + SMALL + ["--quiet", flag, target], limit=limit)
        except subprocess.TimeoutExpired:
            expect(f"{case}: no exit within 60 s", False)
            shutil.rmtree(out)
            continue
        expect(f"{case}: not exit 1", result.returncode == 1, result)
        # One short line for the file, or for each pair's file in a folder.
        lines = [l for l in result.stderr.splitlines() if l.startswith(f"fz-tiepoints: {flag}")]
        expect(f"{case}: no short line naming the output", lines != [] and
               all(target in l and len(l) < 300 for l in lines), result)
        expect(f"{case}: left {files_in(out)}", files_in(out) == [], result)
        shutil.rmtree(out)
    # The outputs that fit are written when one does not.
    out = os.path.join(work, "some")
    os.mkdir(out)
    result = run(rasters + SMALL + ["--quiet", "--csv", f"{out}/points.csv", "--vrt",
                                    f"{out}/gcp", "--warp", f"{out}/warped"], limit=65536)
    expect("a failed warp stopped the other outputs", result.returncode == 1 and
           os.path.isfile(f"{out}/points.csv") and len(os.listdir(f"{out}/gcp")) == 3 and
           not os.path.exists(f"{out}/warped"), result)
    shutil.rmtree(out)


def tmpfs_disk(work, rasters):
    # A 256 KiB tmpfs as the output folder, mounted in a mount namespace of
    # the tool's own (unshare, as an unprivileged user where the kernel
    # allows it), filled by a file of ours to leave nothing, 4 KiB (a
    # header fits, no tile does: GDAL's close of such a warp looped for
    # good rewriting its directory) or all of it free (the CSV fits, the
    # first warp fills the disk as it is written, the next ones begin on a
    # full disk). Each output that fails is named in one short line and
    # leaves nothing; the tool exits 1 within 60 s.
    mount = os.path.join(work, "tmpfs")
    os.mkdir(mount)
    inside = ('dir=$1; free=$2; shift 2; mount -t tmpfs -o size=256k tmpfs "$dir" || exit 99; '
              'if [ "$free" -ge 0 ]; then avail=$(df -B1 --output=avail "$dir" | tail -n 1); '
              'head -c $((avail - free)) /dev/zero > "$dir/fill" 2>/dev/null; fi; '
              'timeout 60 "$@"; status=$?; '
              'find "$dir" -mindepth 1 ! -name fill -printf "%P\\n"; exit $status')
    for free in (0, 4096, -1):
        case = "a warp onto a full tmpfs" if free < 0 else f"a tmpfs with {free} bytes free"
        try:
            result = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh",
                                     "-c", inside, "sh", mount, str(free), PROGRAM] + rasters +
                                    SMALL + ["--quiet", "--csv", f"{mount}/points.csv",
                                             "--warp", f"{mount}/warped"],
                                    capture_output=True, text=True, timeout=90)
        except (OSError, subprocess.TimeoutExpired) as e:
            expect(f"{case}: {e}", isinstance(e, OSError))
            return
        if result.returncode == 99 or "unshare:" in result.stderr:
            print("check_faults: no tmpfs of our own here (unshare or mount refused); full "
                  "tmpfs folders are not checked", file=sys.stderr)
            return
        left = result.stdout.split()
        expect(f"{case}: exit {result.returncode}, not 1", result.returncode == 1, result)
        failed = [l for l in result.stderr.splitlines() if l.startswith("fz-tiepoints: --")]
        expect(f"{case}: no short line per failed output", failed != [] and
               all("No space left on device" in l and len(l) < 300 for l in failed), result)
        written = [p for p in left if p.endswith(".tif") or p.endswith(".csv")]
        expect(f"{case}: {written} written beside {len(failed)} failed, or a partial file left",
               len(written) + len(failed) == 4 and not any(".part-" in p for p in left) and
               (free != 0 or written == []), result)


def collisions(work, rasters):
    input_copy = os.path.join(work, "copy0.tif")
    shutil.copy(rasters[0], input_copy)
    os.symlink(rasters[1], os.path.join(work, "link.tif"))
    before = digest(input_copy)
    cases = [(["--csv", input_copy], "copy0.tif"),
             (["--csv", os.path.join(work, "link.tif")], "link.tif"),
             (["--csv", f"{work}/points.gpkg", "--vector", f"{work}/points.gpkg"], "--csv")]
    for args, named in cases:
        result = run([input_copy, rasters[1]] + SMALL + args)
        expect(f"{args}: not refused as usage", result.returncode == 2, result)
        expect(f"{args}: the message does not name {named}", named in result.stderr, result)
    expect("an input was changed", digest(input_copy) == before)


def fifos(work, rasters):
    fifo = os.path.join(work, "raster.fifo")
    os.mkfifo(fifo)
    listed = os.path.join(work, "list.fifo")
    os.mkfifo(listed)
    # A reader of our own, opened without blocking: nothing here can wait
    # for a writer.
    held = [os.open(p, os.O_RDONLY | os.O_NONBLOCK) for p in (fifo, listed)]
    try:
        for args in ([rasters[0], fifo], ["--list", listed]):
            try:
                result = run(args + SMALL, timeout=10)
                expect(f"{args}: a FIFO was not refused", result.returncode == 1 and
                       "FIFO" in result.stderr, result)
            except subprocess.TimeoutExpired:
                expect(f"{args}: a FIFO kept the tool for 10 s", False)
    finally:
        for fd in held:
            os.close(fd)


def repeated_names(work, rasters):
    copies = []
    for n, raster in enumerate(rasters):
        folder = os.path.join(work, f"from{n}")
        os.mkdir(folder)
        copies.append(os.path.join(folder, "scene.tif"))
        shutil.copy(raster, copies[-1])
    out = os.path.join(work, "same_names")
    result = run(copies + SMALL + ["--quiet", "--vrt", out])
    vrts = sorted(os.listdir(out)) if os.path.isdir(out) else []
    expect(f"one base name, 3 pairs: {vrts}", result.returncode == 0 and
           vrts == ["scene_1_on_scene_0.vrt", "scene_2_on_scene_0.vrt",
                    "scene_2_on_scene_1.vrt"], result)


def mid_run(work, rasters):
    # The tool stops itself between planning and matching (its hook), the
    # raster is changed, and the tool goes on: the pairs of the other two
    # rasters are written, the raster's own pairs fail (or keep the points
    # whose windows were read), exit 1 naming it.
    faults = {"removed": os.remove,
              "emptied": lambda path: os.truncate(path, 0),
              "overwritten with text": lambda path: open(path, "w").write("not a raster\n"),
              "cut to half": lambda path: os.truncate(path, os.path.getsize(path) // 2)}
    cases = [("removed", "memory"), ("removed", "files"), ("emptied", "memory"),
             ("emptied", "files"), ("overwritten with text", "memory"),
             ("overwritten with text", "files"), ("cut to half", "memory"),
             ("cut to half", "files")]
    for fault, reading in cases:
        case = f"a raster {fault} before matching, --read {reading}"
        folder = os.path.join(work, "mid_run")
        os.mkdir(folder)
        inputs = [shutil.copy(r, os.path.join(folder, os.path.basename(r))) for r in rasters]
        out = os.path.join(folder, "out")
        tool = subprocess.Popen([PROGRAM] + inputs + SMALL + [
            "--read", reading, "--csv", f"{out}.csv", "--vector", f"{out}.gpkg", "--vrt", out],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, FZ_TIEPOINTS_STOP_BEFORE_MATCHING="1"))
        _, state = os.waitpid(tool.pid, os.WUNTRACED)
        stopped = os.WIFSTOPPED(state)
        if stopped:
            faults[fault](inputs[1])
            os.kill(tool.pid, signal.SIGCONT)
        try:
            _, err = tool.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            tool.kill()
            _, err = tool.communicate()
        expect(f"{case}: the tool did not stop before matching", stopped)
        result = subprocess.CompletedProcess(tool.args, tool.returncode, None, err)
        expect(f"{case}: not exit 1 naming the raster", tool.returncode == 1 and
               f'"{inputs[1]}"' in (err.splitlines() or [""])[-1], result)
        pairs = set()
        if os.path.isfile(f"{out}.csv"):
            with open(f"{out}.csv") as f:
                pairs = {tuple(line.split(",")[:2]) for line in list(f)[1:]}
        # Cut short and read from the file, the raster opens: its pairs'
        # windows that cannot be read are their unreadable points.
        kept = {(f'"{inputs[0]}"', f'"{inputs[2]}"')}
        if fault == "cut to half" and reading == "files":
            kept |= {(f'"{inputs[0]}"', f'"{inputs[1]}"'), (f'"{inputs[1]}"', f'"{inputs[2]}"')}
            expect(f"{case}: no unreadable points counted", " points unreadable)" in err, result)
        expect(f"{case}: the CSV does not hold the pairs left: {pairs}", pairs == kept, result)
        expect(f"{case}: no vectors", os.path.isfile(f"{out}.gpkg"), result)
        vrts = sorted(os.listdir(out)) if os.path.isdir(out) else []
        expect(f"{case}: VRTs {vrts}", vrts == ["sample_02_on_sample_00.vrt"], result)
        shutil.rmtree(folder)


def descriptor_limit(work, rasters):
    # 1024 threads that each opened the rasters of their pairs would need
    # thousands of descriptors: under a limit of 200 the run uses fewer.
    def child():
        resource.setrlimit(resource.RLIMIT_NOFILE, (200, 200))
    for reading in ("files", "memory"):
        csv = os.path.join(work, f"limited_{reading}.csv")
        result = subprocess.run([PROGRAM] + rasters + [
            "--template", "64", "--search", "96", "--grid", "12x12", "--threads", "1024", "--read", reading, "--quiet", "--csv", csv],
            capture_output=True, text=True, timeout=60, preexec_fn=child)
        lines = 0
        if os.path.isfile(csv):
            with open(csv) as f:
                lines = sum(1 for _ in f) - 1
        expect(f"--threads 1024 --read {reading} under 200 descriptors: {lines} points",
               result.returncode == 0 and lines == 3 * 144, result)


def one_footprint(work, rasters):
    # 800 rasters over one another pair with every other; planning keeps
    # the 8 best partners of each, says how many pairs it left out, and
    # ends in seconds (the 60 s timeout bounds it; 319,600 pairs took
    # minutes).
    folder = os.path.join(work, "one_footprint")
    os.mkdir(folder)
    tile = os.path.join(folder, "tile.tif")
    subprocess.run(["gdal_translate", "-q", "-srcwin", "0", "0", "64", "64", rasters[0], tile],
                   check=True)
    copies = []
    for n in range(800):
        copies.append(os.path.join(folder, f"r{n:03d}.tif"))
        shutil.copy(tile, copies[-1])
    os.remove(tile)
    try:
        result = run(copies + ["--template", "16", "--search", "24", "--grid", "1x1",
                               "--threads", "2"])
    except subprocess.TimeoutExpired:
        expect("800 rasters of one footprint: no exit within 60 s", False)
        shutil.rmtree(folder)
        return
    summary = re.search(r"dataset: 800 rasters, (\d+) pairs", result.stderr)
    expect("800 rasters of one footprint: not exit 0 with a summary of at most 8 partners each",
           result.returncode == 0 and summary is not None and 0 < int(summary[1]) <= 3200,
           result)
    left_out = re.search(r"dataset: (\d+) more pairs whose footprints' boxes meet left out: "
                         r"at most 8 partners a raster \(--max-pairs\)", result.stderr)
    expect("800 rasters of one footprint: no line of the pairs left out by --max-pairs",
           left_out is not None and summary is not None and
           int(left_out[1]) + int(summary[1]) == 800 * 799 // 2, result)
    shutil.rmtree(folder)


def windows(rasters):
    for args in (["--template", "600", "--search", "700"], ["--factor", "64"]):
        result = run(rasters[:2] + args)
        expect(f"{args}: not exit 2 naming --template", result.returncode == 2 and
               "--template" in result.stderr and "working pixels" in result.stderr, result)


def signal_while_warping(work):
    # A warp large enough to take a second: SIGTERM is sent once its
    # temporary file is there, so the signal meets the write for certain.
    data = os.path.join(work, "large")
    made = run(["--write-sample", data, "--sample-size", "4096", "--sample-rasters", "2"])
    expect("writing the large sample failed", made.returncode == 0, made)
    if made.returncode != 0:
        return
    out = os.path.join(work, "warp_signal")
    tool = subprocess.Popen([PROGRAM, f"{data}/sample_00.tif", f"{data}/sample_01.tif",
                             "--grid", "3x3", "--template", "64", "--search", "96", "--quiet",
                             "--resampling", "lanczos", "--warp", out],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seen = False
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and tool.poll() is None and not seen:
        seen = any(".part-" in path and path.endswith(".tif") for path in files_in(out))
        if not seen:
            time.sleep(0.01)
    if seen:
        tool.send_signal(signal.SIGTERM)
    try:
        _, err = tool.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        tool.kill()
        _, err = tool.communicate()
    expect(f"the warp's temporary file never appeared (status {tool.returncode})", seen)
    expect(f"SIGTERM did not end the tool by SIGTERM: {tool.returncode} {err}",
           not seen or tool.returncode == -signal.SIGTERM)
    # The warp folder the tool made may stay, empty.
    left = [p for p in files_in(out) if ".part-" in p or not os.path.isdir(p)]
    expect(f"SIGTERM left {left}", left == [])


def closed_stdout(work, rasters):
    # A CSV far larger than a pipe holds, read for 100 bytes: its later
    # writes fail with EPIPE, and the vector file is still written.
    vectors = os.path.join(work, "after_pipe.gpkg")
    tool = subprocess.Popen([PROGRAM] + rasters + ["--template", "32", "--search", "48",
                                                   "--grid", "60x60", "--threads", "2",
                                                   "--quiet", "--csv", "-", "--vector",
                                                   vectors],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    tool.stdout.read(100)
    tool.stdout.close()
    try:
        err = tool.stderr.read().decode()
        tool.wait(timeout=60)
    except subprocess.TimeoutExpired:
        tool.kill()
        tool.wait()
        err = ""
    expect(f"a closed stdout: status {tool.returncode}, stderr {err}",
           tool.returncode == 1 and "Broken pipe" in err and os.path.isfile(vectors))


# The faults of what the tool writes, and of what it reads and is given: two
# halves that run side by side.
GROUPS = {
    "outputs": [full_disk, tmpfs_disk, closed_stdout,
                lambda work, rasters: signal_while_warping(work)],
    "inputs": [collisions, fifos, repeated_names, mid_run, descriptor_limit, one_footprint,
               lambda work, rasters: windows(rasters)],
}
GROUP = sys.argv[2] if len(sys.argv) > 2 else None


def main():
    if GROUP not in GROUPS:
        print(f"usage: check_faults.py PROGRAM {'|'.join(GROUPS)}", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="fz_faults.", dir=os.environ.get("TMPDIR") or "/tmp")
    try:
        made = run(["--write-sample", f"{work}/data", "--sample-size", "512",
                    "--sample-rasters", "3"])
        if made.returncode != 0:
            print(f"writing the sample failed: {made.stderr}", file=sys.stderr)
            return 1
        rasters = [f"{work}/data/sample_0{n}.tif" for n in range(3)]
        for check in GROUPS[GROUP]:
            check(work, rasters)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
