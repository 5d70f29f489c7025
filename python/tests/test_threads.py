"""Many threads reading at once (the reading itself runs without the GIL)."""

import concurrent.futures
import threading

import pandas
import pytest

import qafilter


def read(source):
    with qafilter.open(source) as db:
        records = list(db.records())
        shown = list(db.records(values="display", as_dict=True))
        frame = qafilter.read_pandas(db)
    return records, shown, frame


@pytest.mark.parametrize("how", ["path", "open file"])
def test_threads_read_what_one_thread_reads(generated, how):
    paths = generated[:12] * 2  # each database by two threads at once
    expected = {path: read(path) for path in generated[:12]}

    def work(path):
        if how == "path":
            return read(path)
        with open(path, "rb") as file:  # read through Python calls from the reader
            return read(file)

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(work, paths))
    for path, (records, shown, frame) in zip(paths, results):
        assert records == expected[path][0]
        assert shown == expected[path][1]
        pandas.testing.assert_frame_equal(frame, expected[path][2])


def test_one_database_shared_by_threads_stays_whole(generated):
    # Reads of one database by several threads take turns; each read that was
    # not ended by another gives every record.
    with qafilter.open(generated[-1]) as db:
        whole = list(db)
        lock = threading.Lock()
        outcomes = []

        def work():
            try:
                rows = list(db.records())
            except RuntimeError as error:
                assert "another read" in str(error)
                rows = None
            with lock:
                outcomes.append(rows)

        threads = [threading.Thread(target=work) for _ in range(6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert len(outcomes) == 6
    assert all(rows is None or rows == whole for rows in outcomes)
    assert any(rows == whole for rows in outcomes)
