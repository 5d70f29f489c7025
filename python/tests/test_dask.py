"""Dask: conversions on a cluster of four worker processes, and one DataFrame over many files."""

import os
import shutil

import pandas
import pytest

import qafilter
from conftest import SAMPLES_DIR, qadump, qadump_has

distributed = pytest.importorskip("distributed")
qafilter_dask = pytest.importorskip("qafilter.dask")
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            yield client


def files(directory):
    return {name: open(os.path.join(directory, name), "rb").read()
            for name in sorted(os.listdir(directory))}


@pytest.mark.parametrize("format, values", [("csv", "display"), ("jsonl", "display"),
                                            ("sqlite", "display"), ("tsv", "display"),
                                            ("jsonl", "typed"), ("sqlite", "typed")])
def test_the_cluster_writes_qadumps_files(client, generated, tmp_path, format, values):
    if values == "typed" and not qadump_has("--values"):
        pytest.skip("this qadump has no --values typed yet")
    options = [] if values == "display" else ["--values", values]
    qadump("-q", "-j", "4", "-f", format, *options, "-o", str(tmp_path / "qadump") + "/",
           *generated)
    summary = qafilter_dask.convert(generated, tmp_path / "dask", format=format, values=values,
                                    client=client)
    assert files(tmp_path / "dask") == files(tmp_path / "qadump")
    assert summary["path"].tolist() == generated
    assert summary["error"].isna().all() and (summary["warnings"].map(len) == 0).all()
    counts = [sum(1 for _ in qafilter.open(path)) for path in generated]
    assert summary["records"].tolist() == counts


def test_one_bad_database_fails_alone(client, generated, tmp_path):
    other = tmp_path / "other"
    other.mkdir()
    twin = shutil.copy(generated[0], other)  # the same output name as generated[0]
    broken = tmp_path / "broken.dtf"
    broken.write_bytes(b"not a database" * 400)
    paths = [generated[0], str(broken), twin, generated[1]]
    summary = qafilter_dask.convert(paths, tmp_path / "out", format="csv",
                                    client=client).set_index("path")
    assert summary.loc[generated[0], "error"] is None
    assert summary.loc[generated[1], "error"] is None
    assert "not a Q&A Database" in summary.loc[str(broken), "error"]
    assert "is also the output of " + generated[0] in summary.loc[twin, "error"]
    assert pandas.isna(summary.loc[str(broken), "records"])
    assert sorted(os.listdir(tmp_path / "out")) == ["orders00.csv", "orders01.csv"]


def test_convert_without_a_cluster(generated, tmp_path):
    summary = qafilter_dask.convert(generated[:3], tmp_path, format="jsonl")
    assert summary["error"].isna().all()
    qadump("-q", "-f", "jsonl", "-o", str(tmp_path / "qadump") + "/", *generated[:3])
    for path in generated[:3]:
        name = os.path.basename(path)[:-4] + ".jsonl"
        assert (tmp_path / name).read_bytes() == (tmp_path / "qadump" / name).read_bytes()


def test_one_frame_over_many_databases(client, generated):
    events = os.path.join(SAMPLES_DIR, "events.dtf")
    frame = qafilter_dask.read_databases(generated[:6] + [events])
    assert frame.npartitions == 7
    orders = qafilter.read_pandas(generated[0])
    shown = qafilter.read_pandas(events)
    names = list(orders.columns) + [c for c in shown.columns if c not in orders.columns]
    assert list(frame.columns) == names
    whole = frame.compute()
    assert len(whole) == sum(len(qafilter.read_pandas(p)) for p in generated[:6]) + len(shown)
    first = frame.get_partition(0).compute()
    pandas.testing.assert_frame_equal(first[list(orders.columns)], orders)
    assert first[[c for c in names if c not in orders.columns]].isna().all().all()
    last = frame.get_partition(6).compute()
    pandas.testing.assert_frame_equal(last[list(shown.columns)].reset_index(drop=True),
                                      shown, check_dtype=False)
    assert str(whole.dtypes["Total"]) == "float64" and str(whole.dtypes["Date"]) == "datetime64[ns]"


def test_a_glob_and_a_column_selection(generated):
    pattern = os.path.join(os.path.dirname(generated[0]), "orders0*.dtf")
    frame = qafilter_dask.read_databases(pattern, columns=["Total", "Customer"])
    assert frame.npartitions == 10 and list(frame.columns) == ["Total", "Customer"]
    expected = pandas.concat([qafilter.read_pandas(p, columns=["Total", "Customer"])
                              for p in sorted(generated[:10])])
    pandas.testing.assert_frame_equal(frame.compute(), expected)


def test_a_tasks_warnings_and_options_are_data(odd_database, tmp_path):
    summary = qafilter_dask.convert([odd_database], tmp_path, format="csv", values="typed",
                                    options={"delimiter": ";", "limit": 3})
    row = summary.iloc[0]
    assert row["error"] is None and row["records"] == 3
    assert {(w.kind, w.column) for w in row["warnings"]} >= {("kept as text", "Day")}
    expected = qadump("-q", "-f", "csv", "--values", "typed", "--delimiter", ";", "--limit", "3",
                      odd_database)
    assert (tmp_path / "odd.csv").read_bytes() == expected
    with pytest.raises(TypeError, match="keyword options"):
        qafilter_dask.convert([odd_database], tmp_path, options=["--crlf"])
    with pytest.raises(TypeError, match="not options of jsonl"):
        qafilter_dask.convert([odd_database], tmp_path, format="jsonl", options={"crlf": True})
