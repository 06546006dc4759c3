"""tralvo.batch on a Dask LocalCluster with two worker processes and on the
local process pool: every output equals the tool's for the same file, and a
worker killed mid-file leaves no temporary file and a truthful result."""
import os
import pathlib
import signal
import threading
import time

import numpy as np
import pytest
import soundfile

import tralvo
from conftest import RATE, assert_same_bits, harmonic_tone, processes_writing_into, run_tool

OPTIONS = dict(time=1.25, semitones=-2)
TOOL_ARGS = ["-t", "1.25", "-p", "-2"]


@pytest.fixture
def folder(tmp_path):
    """A folder of generated files: mono and stereo, float and 16-bit, and
    one that is not audio."""
    src = tmp_path / "src"
    src.mkdir()
    paths = []
    for i in range(6):
        path = src / f"tone{i}.wav"
        soundfile.write(path, harmonic_tone(0.3 + 0.05 * i, 150 + 40 * i, channels=1 + i % 2, seed=i), RATE,
                        subtype="FLOAT" if i % 3 else "PCM_16")
        paths.append(str(path))
    return tmp_path, paths


def tool_outputs(tmp_path, paths):
    tool_dir = tmp_path / "tool"
    run_tool(TOOL_ARGS + paths + ["-o", str(tool_dir)], tmp_path)
    return tool_dir


def check_against_tool(tmp_path, paths, rows, out_dir):
    tool_dir = tool_outputs(tmp_path, paths)
    assert [r.path for r in rows] == paths
    for row in rows:
        assert row.error is None, row.error
        name = os.path.basename(row.path)
        assert row.output == str(out_dir / name)
        ours, rate = soundfile.read(row.output, dtype="float32", always_2d=True)
        theirs, _ = soundfile.read(tool_dir / name, dtype="float32", always_2d=True)
        assert_same_bits(ours, theirs)
        assert row.frames_out == len(ours) == int(row.frames_in * 1.25 + 0.5)
        assert row.seconds > 0


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_batch_on_a_local_cluster(folder):
    distributed = pytest.importorskip("distributed")
    tmp_path, paths = folder
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        rows = tralvo.batch(paths, tmp_path / "out", client=client, **OPTIONS)
        pids = client.run(os.getpid)
    assert os.getpid() not in pids.values()
    check_against_tool(tmp_path, paths, rows, tmp_path / "out")


def test_batch_on_a_process_pool(folder):
    tmp_path, paths = folder
    rows = tralvo.batch(paths, tmp_path / "out", jobs=2, **OPTIONS)
    check_against_tool(tmp_path, paths, rows, tmp_path / "out")


def test_a_failed_file_does_not_stop_the_batch(folder):
    tmp_path, paths = folder
    broken = tmp_path / "src" / "broken.wav"
    broken.write_bytes(b"not audio")
    rows = tralvo.batch(paths[:2] + [str(broken)], tmp_path / "out", jobs=2, **OPTIONS)
    assert [r.error is None for r in rows] == [True, True, False]
    assert "broken.wav" in rows[2].error
    assert (tmp_path / "out" / "tone1.wav").exists()


@pytest.mark.parametrize("options,error,message", [
    (dict(time=20), ValueError, "--time: 20 is outside"),
    (dict(speed=2), TypeError, "unexpected keyword argument 'speed'"),
])
def test_options_are_checked_before_any_work(folder, options, error, message):
    tmp_path, paths = folder
    with pytest.raises(error, match=message):
        tralvo.batch(paths, tmp_path / "out", **options)
    assert not (tmp_path / "out").exists()


def test_two_inputs_with_one_output_name_are_refused(folder, tmp_path):
    _, paths = folder
    other = tmp_path / "other"
    other.mkdir()
    twin = other / os.path.basename(paths[0])
    twin.write_bytes(open(paths[0], "rb").read())
    with pytest.raises(ValueError, match="would both be written to"):
        tralvo.batch([paths[0], str(twin)], tmp_path / "out")


def test_an_output_replacing_an_input_is_refused(folder):
    tmp_path, paths = folder
    with pytest.raises(ValueError, match="would replace the input"):
        tralvo.batch(paths, tmp_path / "src", time=1.1)


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_the_example_runs_a_folder_on_a_local_cluster(folder):
    import subprocess
    import sys
    tmp_path, paths = folder
    example = pathlib.Path(__file__).resolve().parents[2] / "examples" / "python" / "batch_folder.py"
    run = subprocess.run([sys.executable, str(example), str(tmp_path / "src"), str(tmp_path / "out"),
                          "--workers", "2", "--time", "1.25", "--semitones", "-2"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) == 1 + len(paths)
    check_against_tool(tmp_path, paths, tralvo_rows_from_folder(tmp_path, paths), tmp_path / "out")


def tralvo_rows_from_folder(tmp_path, paths):
    """Rows for outputs already written, as batch() would report them."""
    rows = []
    for path in paths:
        output = str(tmp_path / "out" / os.path.basename(path))
        frames_in = soundfile.info(path).frames
        rows.append(tralvo.BatchRow(path, output, frames_in, soundfile.info(output).frames, 1.0, None))
    return rows


# Slow settings (mode 11 at quality 3, about 0.3 s of a core per second of
# output), so that a worker is still writing a file when it is killed.
SLOW = dict(time=2, mode="11", quality=3)
SLOW_ARGS = ["-t", "2", "-m", "11", "--quality", "3"]


def slow_folder(tmp_path, count):
    src = tmp_path / "src"
    src.mkdir()
    paths = []
    for i in range(count):
        path = src / f"long{i}.wav"
        soundfile.write(path, harmonic_tone(3.0, 180 + 30 * i, seed=i), RATE, subtype="FLOAT")
        paths.append(str(path))
    return paths


def kill_first_writer(folder, killed):
    """SIGKILLs the first process seen writing a temporary file into `folder`
    (created by the batch) and notes its pid in `killed`."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if folder.exists():
            writers = processes_writing_into(folder)
            if writers:
                os.kill(writers[0], signal.SIGKILL)
                killed.append(writers[0])
                return
        time.sleep(0.002)


def run_with_a_killed_writer(batch_call, out_dir):
    killed = []
    killer = threading.Thread(target=kill_first_writer, args=(out_dir, killed))
    killer.start()
    try:
        rows = batch_call()
    finally:
        killer.join()
    assert killed, "no worker was seen writing"
    return rows, killed[0]


def assert_truthful(tmp_path, paths, rows, out_dir):
    """A row without error has the tool's output; a failed one has none; and
    the folder holds the good outputs alone (no temporary file)."""
    tool_dir = tmp_path / "tool"
    run_tool(SLOW_ARGS + paths + ["-o", str(tool_dir)], tmp_path)
    good = []
    for row in rows:
        name = os.path.basename(row.path)
        if row.error is None:
            ours, _ = soundfile.read(row.output, dtype="float32", always_2d=True)
            theirs, _ = soundfile.read(tool_dir / name, dtype="float32", always_2d=True)
            assert_same_bits(ours, theirs)
            good.append(name)
        else:
            assert not os.path.exists(row.output), row
    assert sorted(os.listdir(out_dir)) == sorted(good)


def test_a_pool_worker_killed_mid_file_gives_failed_rows(tmp_path):
    paths = slow_folder(tmp_path, 3)
    out_dir = tmp_path / "out"
    rows, _ = run_with_a_killed_writer(lambda: tralvo.batch(paths, out_dir, jobs=2, **SLOW), out_dir)
    failed = [r for r in rows if r.error is not None]
    assert failed, "the killed worker's file was reported done"
    assert all("a worker process of the pool died" in r.error for r in failed), failed
    assert_truthful(tmp_path, paths, rows, out_dir)


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_a_dask_worker_killed_mid_file_is_run_again(tmp_path):
    distributed = pytest.importorskip("distributed")
    paths = slow_folder(tmp_path, 2)
    out_dir = tmp_path / "out"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        rows, killed = run_with_a_killed_writer(
            lambda: tralvo.batch(paths, out_dir, client=client, **SLOW), out_dir)
        pids = client.run(os.getpid)
    assert killed not in pids.values()
    assert [r.error for r in rows] == [None, None]
    assert_truthful(tmp_path, paths, rows, out_dir)
