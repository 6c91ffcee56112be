"""fzimage's API on rasters written by the tests: images and windows,
matching windows and arrays, the engine, errors, and the GIL released."""

import sys
import threading
import time

import numpy as np
import pytest

import fzimage
from conftest import JOB, write_raster


def test_window_pixels_are_the_raster_and_a_shared_view(shifted_pair, big_texture):
    first, _, _ = shifted_pair
    with fzimage.Image(first, factor=1.0) as image:
        assert (image.width, image.height) == (500, 400)
        window = image.window(250, 200, 64, 48)
    assert image.closed
    pixels = window.pixels
    assert pixels.dtype == np.uint8 and pixels.shape == (48, 64) == window.shape
    np.testing.assert_array_equal(pixels, big_texture[100 + 176:100 + 224, 100 + 218:100 + 282])
    # The array shares the window's pixels and keeps the window alive.
    del window
    pixels[0, 0] = 3
    assert pixels[0, 0] == 3 and pixels.base is not None


def test_factor_sets_the_working_size_and_windows_scale(shifted_pair):
    first, _, _ = shifted_pair
    with fzimage.Image(first, factor=4.0, in_memory=True) as image:
        assert (image.width, image.height) == (125, 100)
        window = image.window(250, 200, 32, 32)
        # A window pixel spans four raster pixels.
        assert window.to_image(17.0, 16.0) == pytest.approx((254.0, 200.0))


def test_point_conversion_is_vectorised_and_inverse():
    window = fzimage.Window(np.zeros((10, 20), np.uint8))
    assert window.to_image(3.5, 4.0) == (3.5, 4.0)
    with _rotated_window() as rotated:
        x = np.linspace(-5, 40, 12).reshape(3, 4)
        y = np.linspace(3, 30, 12).reshape(3, 4)
        gx, gy = rotated.to_image(x, y)
        assert gx.shape == (3, 4)
        assert not np.allclose(gx, x)
        bx, by = rotated.to_window(gx, gy)
        np.testing.assert_allclose(bx, x, atol=1e-9)
        np.testing.assert_allclose(by, y, atol=1e-9)


class _rotated_window:
    """A turned window cut from a raster in a temporary folder of its own."""

    def __enter__(self):
        import tempfile
        from conftest import texture, write_raster
        self.folder = tempfile.TemporaryDirectory()
        path = write_raster(f"{self.folder.name}/r.tif", texture(200, 200))
        with fzimage.Image(path, factor=2.0) as image:
            return image.window(100, 100, 40, 30, angle=0.3)

    def __exit__(self, *args):
        self.folder.cleanup()


# The pyramid's finest level sees only the template's central eighth, so its
# refined position is the least exact.
@pytest.mark.parametrize("method, tolerance", [
    ("pyramid", 0.5), ("template", 0.15), ("subpixel", 0.15), ("lsm", 0.1)])
def test_match_finds_the_known_shift_on_windows(shifted_pair, method, tolerance):
    first, second, (dx, dy) = shifted_pair
    with fzimage.Image(first, 1.0) as a, fzimage.Image(second, 1.0) as b:
        for x, y in [(200.0, 150.0), (320.0, 260.0)]:
            result = fzimage.match(a.window(x, y, 64, 64), b.window(x + dx + 3, y + dy - 2, 128, 128),
                                   method=method)
            assert result.matched
            assert (result.x, result.y) == pytest.approx((x + dx, y + dy), abs=tolerance)


def test_match_takes_plain_arrays_in_their_own_coordinates(big_texture):
    search = big_texture[:256, :256]
    template = np.ascontiguousarray(big_texture[90:154, 120:184])
    x, y, coefficient, matched = fzimage.match(template, search, method="template")
    assert (x, y) == pytest.approx((152.0, 122.0), abs=0.05) and coefficient > 0.99 and matched
    # A flat template has nothing to find.
    assert not fzimage.match(np.full((64, 64), 9, np.uint8), search).matched


def test_tiepoints_find_the_shift_and_give_a_structured_array(shifted_pair):
    first, second, (dx, dy) = shifted_pair
    result = fzimage.tiepoints(first, second, mapping="identity", grid=(4, 3), **JOB)
    records = result.records
    assert records.dtype == fzimage.RECORD_DTYPE and len(records) == 12
    accepted = records[records["status"] == "accepted"]
    assert len(accepted) == result.summary["accepted"] >= 6
    # The grid reaches the overlap's edges; the identity guess is 7 px off,
    # so only where the true match leaves the second raster (500 x 400) is a
    # point not matched.
    true_x, true_y = records["x1"] + dx, records["y1"] + dy
    inside = (true_x >= 32) & (true_x <= 500 - 32) & (true_y >= 32) & (true_y <= 400 - 32)
    assert (records["status"][inside] == "accepted").all()
    np.testing.assert_allclose(accepted["x2"] - accepted["x1"], dx, atol=0.1)
    np.testing.assert_allclose(accepted["y2"] - accepted["y1"], dy, atol=0.1)
    assert result.model["kind"] == "affine"
    assert (result.model["shift_x"], result.model["shift_y"]) == pytest.approx((dx, dy), abs=0.1)
    # The same job on explicit points gives the same records.
    again = fzimage.tiepoints(first, second, mapping=np.eye(3)[:2], points=np.c_[records["x1"], records["y1"]], **JOB)
    assert again.records.tobytes() == records.tobytes()


def test_dataframe_when_pandas_is_installed(shifted_pair):
    pandas = pytest.importorskip("pandas")
    first, second, _ = shifted_pair
    frame = fzimage.tiepoints(first, second, mapping="identity", grid=2, **JOB).dataframe()
    assert isinstance(frame, pandas.DataFrame) and len(frame) == 4
    assert set(frame["status"]) <= set(fzimage.STATUS_NAMES)


def _not_a_raster(tmp_path):
    path = tmp_path / "text.tif"
    path.write_text("not a raster")
    return str(path)


@pytest.mark.parametrize("call, error, words", [
    (lambda p, t: fzimage.Image(str(t / "missing.tif")), FileNotFoundError, "missing.tif"),
    (lambda p, t: fzimage.Image(_not_a_raster(t)), OSError, "cannot open"),
    (lambda p, t: fzimage.Image(p[0], factor=0.0), ValueError, "factor"),
    (lambda p, t: fzimage.Image(p[0], factor=float("nan")), ValueError, "factor"),
    (lambda p, t: fzimage.Image(p[0]).window(10, 10, 0, 5), ValueError, "width and height"),
    (lambda p, t: fzimage.Image(p[0]).window(10, 10, 1 << 20, 5), ValueError, "width and height"),
    (lambda p, t: fzimage.Image(p[0]).window(float("inf"), 10, 8, 8), ValueError, "finite"),
    (lambda p, t: _closed(p[0]).window(10, 10, 8, 8), ValueError, "closed"),
    (lambda p, t: fzimage.match(np.zeros((8, 8)), np.zeros((16, 16), np.uint8)), ValueError, "uint8"),
    (lambda p, t: fzimage.match(np.zeros((8, 8, 3), np.uint8), np.zeros((16, 16), np.uint8)), ValueError, "2-D"),
    (lambda p, t: fzimage.match(np.zeros((0, 8), np.uint8), np.zeros((16, 16), np.uint8)), ValueError, "1 to"),
    (lambda p, t: fzimage.match([[1]], np.zeros((16, 16), np.uint8)), ValueError, "Window or"),
    (lambda p, t: fzimage.match(np.zeros((32, 8), np.uint8), np.zeros((16, 16), np.uint8)), ValueError, "larger"),
    (lambda p, t: fzimage.match(np.zeros((8, 8), np.uint8), np.zeros((16, 16), np.uint8), method="fft"), ValueError, "method"),
    (lambda p, t: fzimage.match(np.zeros((8, 8), np.uint8), np.zeros((16, 16), np.uint8), threshold=float("nan")), ValueError, "threshold"),
    (lambda p, t: fzimage.Window(np.zeros((4, 4), np.int16)), ValueError, "uint8"),
    (lambda p, t: fzimage.Window(np.zeros((4, 4), np.uint8)).to_image(np.zeros(3), np.zeros(4)), ValueError, "same shape"),
    (lambda p, t: fzimage.tiepoints(p[0], str(t / "gone.tif"), mapping="identity"), FileNotFoundError, "gone.tif"),
    (lambda p, t: fzimage.tiepoints(p[0], _not_a_raster(t), mapping="identity"), OSError, "cannot be opened"),
    (lambda p, t: fzimage.tiepoints(p[0], p[1]), ValueError, "geotransform"),
    (lambda p, t: fzimage.tiepoints(p[0], p[1], mapping="identity", model="spline"), ValueError, "model"),
    (lambda p, t: fzimage.tiepoints(p[0], p[1], mapping="identity", fit="median"), ValueError, "fit"),
    (lambda p, t: fzimage.tiepoints(p[0], p[1], mapping=np.zeros((3, 3))), ValueError, "invertible"),
    (lambda p, t: fzimage.tiepoints(p[0], p[1], mapping=np.eye(4)), ValueError, "mapping"),
    (lambda p, t: fzimage.tiepoints(p[0], p[1], mapping="identity", points=np.zeros(3)), ValueError, "points"),
    (lambda p, t: fzimage.tiepoints(p[0], p[1], mapping="identity", template_size=200, search_size=100), ValueError, "template"),
    (lambda p, t: fzimage.tiepoints(p[0], p[1], mapping="identity", grid="big"), ValueError, "grid"),
    (lambda p, t: fzimage.tiepoints(p[0], p[1], mapping="identity", threads=-3), ValueError, "thread"),
])
def test_errors_are_python_exceptions(shifted_pair, tmp_path, call, error, words):
    with pytest.raises(error, match=None) as raised:
        call(shifted_pair, tmp_path)
    assert words in str(raised.value)


def _closed(path):
    image = fzimage.Image(path)
    image.close()
    return image


def _largest_pause(call):
    """Runs `call` on a second thread while this one counts; returns the
    longest this thread waited between two counts and how long the call took."""
    done = threading.Event()
    spans = {}

    def run():
        start = time.perf_counter()
        call()
        spans["call"] = time.perf_counter() - start
        done.set()

    thread = threading.Thread(target=run)
    last, pause = time.perf_counter(), 0.0
    thread.start()
    while not done.is_set():
        now = time.perf_counter()
        pause, last = max(pause, now - last), now
    thread.join()
    return pause, spans["call"]


@pytest.mark.parametrize("work", ["match", "window", "tiepoints"])
def test_the_gil_is_released_while_pixels_are_read_and_matched(shifted_pair, big_texture, work):
    first, second, _ = shifted_pair
    search = np.ascontiguousarray(big_texture[:400, :400])
    template = np.ascontiguousarray(big_texture[100:260, 100:260])
    image = fzimage.Image(first, factor=0.25, in_memory=True)
    # Windows are kept: freeing their pixels is no read.
    windows = []
    calls = {
        "match": lambda: fzimage.match(template, search, method="subpixel"),
        "window": lambda: windows.append(image.window(250, 200, 5000, 5000, angle=0.2)),
        "tiepoints": lambda: fzimage.tiepoints(first, second, mapping="identity", grid=(30, 20),
                                                threads=1, **JOB),
    }
    call = calls[work]
    call()
    old = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    # A call holding the GIL stops this thread for all of the call, every
    # time: the longest pause is a whole call. A busy machine may stop the
    # thread too, and slows the calls as well, so each try's pause is judged
    # against that try's own calls, and the best of three tries counts.
    try:
        tries = [_largest_pause(lambda: [call() for _ in range(3)]) for _ in range(3)]
    finally:
        sys.setswitchinterval(old)
    pause, span = min(tries, key=lambda t: t[0] / t[1])
    assert pause < span / 3 / 2, (f"this thread stopped for {pause:.3f} s; "
                                  f"one call took {span / 3:.3f} s")


def _cut_raster(path, pixels):
    """A tiled, compressed GeoTIFF of `pixels` cut in half: its header and
    first tiles read, the tiles past the cut do not."""
    from osgeo import gdal
    raster = gdal.GetDriverByName("GTiff").Create(str(path), pixels.shape[1], pixels.shape[0], 1,
                                                  gdal.GDT_Byte, ["TILED=YES", "COMPRESS=DEFLATE"])
    raster.GetRasterBand(1).WriteArray(pixels)
    raster = None
    with open(path, "r+b") as stream:
        stream.truncate(path.stat().st_size // 2)
    return path


def test_a_block_gdal_cannot_read_raises_oserror(tmp_path, big_texture):
    path = _cut_raster(tmp_path / "cut.tif", big_texture[:512, :512])
    with fzimage.Image(path) as image:
        np.testing.assert_array_equal(image.window(24, 24, 16, 16).pixels,
                                      big_texture[16:32, 16:32])
        with pytest.raises(OSError, match="cut.tif"):
            image.window(400, 400, 64, 64)


def test_points_on_blocks_gdal_cannot_read_are_unreadable(tmp_path, big_texture):
    first = _cut_raster(tmp_path / "cut.tif", big_texture[:512, :512])
    second = write_raster(tmp_path / "second.tif", big_texture[5:517, 7:519])
    result = fzimage.tiepoints(first, second, grid=(4, 4), mapping=[[1, 0, -7], [0, 1, -5]],
                               **JOB)
    status = result.records["status"]
    assert "unreadable" in fzimage.STATUS_NAMES
    assert (status == "unreadable").sum() >= 4 and (status == "accepted").sum() >= 4
    assert not (status == "below threshold").any()
    assert (result.records["coefficient"][status == "unreadable"] == 0).all()


def _two_band_raster(path, first, second, alpha=False):
    from osgeo import gdal
    raster = gdal.GetDriverByName("GTiff").Create(str(path), first.shape[1], first.shape[0], 2,
                                                  gdal.GDT_Byte)
    raster.GetRasterBand(1).WriteArray(first)
    raster.GetRasterBand(2).WriteArray(second)
    if alpha:
        raster.GetRasterBand(2).SetColorInterpretation(gdal.GCI_AlphaBand)
    raster = None
    return str(path)


def test_two_band_rasters_read_their_bands(tmp_path, big_texture):
    crop = big_texture[:300, :400]
    other = big_texture[300:600, 400:800]
    full = np.full_like(crop, 255)
    both = _two_band_raster(tmp_path / "both.tif", crop, other)
    alpha = _two_band_raster(tmp_path / "alpha.tif", crop, full, alpha=True)
    mean = ((crop.astype(np.uint16) + other) // 2).astype(np.uint8)
    for path, band, expected in [(both, 0, mean), (both, 1, crop), (both, 2, other),
                                 (alpha, 0, crop)]:
        for in_memory in (False, True):
            with fzimage.Image(path, band=band, in_memory=in_memory) as image:
                assert image.band == band
                np.testing.assert_array_equal(image.window(200, 150, 64, 48).pixels,
                                              expected[126:174, 168:232], err_msg=f"band {band}")
    with pytest.raises(ValueError, match="band 3"):
        fzimage.Image(both, band=3)
    shifted = _two_band_raster(tmp_path / "shifted.tif", big_texture[5:305, 7:407],
                               big_texture[305:605, 407:807])
    for band in (0, 2):
        result = fzimage.tiepoints(both, shifted, grid=(3, 3), band=band,
                                   mapping=[[1, 0, -7], [0, 1, -5]], **JOB)
        assert (result.records["status"] == "accepted").sum() >= 6, f"band {band}"


def test_16_bit_windows_and_records_alike_in_memory_and_from_the_file(tmp_path, big_texture):
    words = big_texture.astype(np.uint16) * 150 + 2000
    # A bright patch gives the windows near it a range of their own.
    words[400:420, 300:320] = 60000
    first = write_raster(tmp_path / "first.tif", words[:500, :600])
    second = write_raster(tmp_path / "second.tif", words[5:505, 7:607])
    windows, records = [], []
    for in_memory in (False, True):
        with fzimage.Image(first, in_memory=in_memory) as image:
            windows.append(image.window(310, 400, 96, 96).pixels.copy())
        records.append(fzimage.tiepoints(first, second, grid=(5, 4), in_memory=in_memory,
                                         mapping=[[1, 0, -7], [0, 1, -5]], **JOB).records)
    np.testing.assert_array_equal(windows[0], windows[1])
    assert records[0].tobytes() == records[1].tobytes()
    assert (records[0]["status"] == "accepted").sum() >= 10


def test_paths_factor_and_version_are_as_python_expects(shifted_pair, tmp_path):
    import inspect
    import pathlib
    first, second, _ = shifted_pair
    with fzimage.Image(pathlib.Path(first)) as image, fzimage.Image(first.encode()) as by_bytes:
        # One default factor: full resolution, as fzimage.tiepoints.
        assert image.factor == by_bytes.factor == 1.0
        assert inspect.signature(fzimage.tiepoints).parameters["factor"].default == 1.0
        assert (image.width, image.height) == (500, 400)
    with pytest.raises(OSError, match="at factor 2.5$"):
        fzimage.Image(_not_a_raster(tmp_path), factor=2.5)
    assert fzimage.__version__.count(".") == 2 and fzimage.__version__[0].isdigit()


def test_windows_are_numpy_arrays_and_results_unpack_whole(shifted_pair):
    first, _, _ = shifted_pair
    with fzimage.Image(first) as image:
        window = image.window(250, 200, 64, 48)
    shared = np.asarray(window)
    assert shared.shape == (48, 64) and np.shares_memory(shared, window.pixels)
    assert not np.shares_memory(np.array(window), window.pixels)
    assert np.asarray(window, dtype=np.float32).dtype == np.float32
    result = fzimage.match(window.pixels[8:40, 16:48].copy(), window, method="template")
    x, y, coefficient, matched = result
    assert (x, y, coefficient, matched) == tuple(result) == (result.x, result.y, result.coefficient,
                                                             result.matched)
    assert len(result) == 4 and result[3] is True and matched


def test_images_windows_and_results_pickle(shifted_pair):
    import pickle
    first, second, _ = shifted_pair
    with fzimage.Image(first, factor=2.0, in_memory=True) as image:
        again = pickle.loads(pickle.dumps(image))
        windows = [image.window(250, 200, 40, 30), image.window(210, 170, 40, 30, angle=0.4)]
        np.testing.assert_array_equal(again.window(250, 200, 40, 30).pixels, windows[0].pixels)
        assert (again.path, again.factor, again.in_memory, again.band) == (first, 2.0, True, 0)
        again.close()
        with pytest.raises(ValueError, match="closed"):
            pickle.dumps(again)
    x, y = np.meshgrid(np.linspace(-3, 43, 5), np.linspace(0, 30, 4))
    for window in windows:
        copy = pickle.loads(pickle.dumps(window))
        np.testing.assert_array_equal(copy.pixels, window.pixels)
        np.testing.assert_allclose(copy.to_image(x, y), window.to_image(x, y), atol=1e-9)
    result = fzimage.match(windows[0].pixels[5:25, 10:30].copy(), windows[0])
    assert pickle.loads(pickle.dumps(result)) == result


def test_tiepoints_results_compare_by_value(shifted_pair):
    first, second, _ = shifted_pair
    # Without a model every residual is NaN: equal records must still
    # compare equal.
    one, two = (fzimage.tiepoints(first, second, mapping="identity", grid=(3, 2), model=None,
                                  **JOB) for _ in range(2))
    assert np.isnan(one.records["residual"]).all()
    one.summary.pop("matcher_seconds"), two.summary.pop("matcher_seconds")
    assert one == two
    two.records["x2"][0] += 0.001
    assert one != two


@pytest.mark.parametrize("argv, expected, note", [
    (["--grid", "6x5"], dict(grid=(6, 5)), None),
    (["--grid", "7"], dict(grid=(7, 7)), None),
    (["--grid", "6", "5"], dict(grid=(6, 5)), "--grid 6x5"),
    (["--pairs", "auto"], dict(pairs="automatic"), None),
    (["--pairs", "automatic"], dict(pairs="automatic"), "--pairs auto"),
    (["--template", "64", "--search", "96x80"], dict(template=(64, 64), search=(96, 80)), None),
    (["--csv", "p.csv"], dict(output="p.csv"), None),
    (["-o", "p.csv"], dict(output="p.csv"), None),
])
def test_the_command_takes_the_tools_spellings_and_the_old_ones(argv, expected, note, capsys):
    from fzimage.tiepoints import parse
    args = parse([*argv, "a.tif", "b.tif"])
    assert {k: getattr(args, k) for k in expected} == expected
    stderr = capsys.readouterr().err
    assert (note in stderr) if note else stderr == ""


@pytest.mark.parametrize("argv", [["--grid", "6x"], ["--grid", "1x2x3"], ["--template", "x5"]])
def test_the_command_refuses_other_sizes(argv):
    from fzimage.tiepoints import parse
    with pytest.raises(SystemExit) as stopped:
        parse([*argv, "a.tif", "b.tif"])
    assert stopped.value.code == 2


@pytest.mark.parametrize("chain, sigmas", [(None, True), (("pyramid", "template"), False)])
def test_the_chain_is_chosen_by_name_and_its_last_matcher_gives_the_sigmas(shifted_pair, chain,
                                                                           sigmas):
    first, second, _ = shifted_pair
    records = fzimage.tiepoints(first, second, mapping="identity", grid=(4, 3), chain=chain,
                                band=1, **JOB).records
    accepted = records[records["status"] == "accepted"]
    assert len(accepted) >= 6
    assert np.isfinite(accepted["sigma_x"]).all() == sigmas
    assert np.isnan(accepted["sigma_y"]).all() != sigmas


@pytest.mark.parametrize("arguments, words", [({"chain": ("pyramid", "bogus")}, "bogus"),
                                              ({"band": 2}, "band 2"),
                                              ({"band": "x"}, r"\(first, second\) pair")])
def test_an_unknown_matcher_or_band_is_a_value_error(shifted_pair, arguments, words):
    first, second, _ = shifted_pair
    with pytest.raises(ValueError, match=words):
        fzimage.tiepoints(first, second, mapping="identity", grid=(2, 2), **arguments, **JOB)


def test_importing_the_command_leaves_tiepoints_callable(shifted_pair):
    import inspect
    import fzimage.tiepoints  # noqa: F401  (sets the package's attribute to the module)
    first, second, _ = shifted_pair
    result = fzimage.tiepoints(first, second, mapping="identity", grid=(2, 2), **JOB)
    assert len(result.records) == 4
    assert inspect.signature(fzimage.tiepoints).parameters["factor"].default == 1.0



def test_a_16_bit_raster_up_sampled_far_opens_at_once(tmp_path):
    # The range of its samples is read once at open; over the working pixels
    # of a factor of 1e-6 that read would never end, so it is read at full
    # resolution, which up-sampling by 2 or more cannot widen.
    pixels = (np.arange(64 * 64).reshape(64, 64) * 7).astype(np.uint16)
    path = write_raster(tmp_path / "words.tif", pixels)
    with fzimage.Image(path, factor=1e-6) as far:
        assert far.window(32, 32, 8, 8).pixels.shape == (8, 8)
