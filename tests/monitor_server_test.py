#!/usr/bin/python3
"""End-to-end tests of sensor-monitor's server, with plain sockets and no browser.

Each case starts real monitors and, where it needs one, a real pipeline in a
scratch workspace: hostile result lines and Host headers, 100 open streams and
a page load, half-open connections, a second monitor on the port, the run
followed (two runs, a stray high file, a run ending on a file's last row, a
stalled board), the stop signals, and runs started beside probing monitors.

    monitor_server_test.py SENSOR_MONITOR SENSOR_PIPELINE
"""
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import time

from pageSupport import Monitor, Stream, Workspace, check, encode_frame, eventually, finish, moving_count

monitor_bin, pipeline_bin = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])


def start_monitor(ws, *args, cores=None):
    """A monitor on a free port in the workspace's work/."""
    return Monitor(monitor_bin, *args, cwd=ws.work, cores=cores)


def frames(count, start=0):
    """Rows start to start + count of the moving stream, as frames."""
    return b"".join(encode_frame([moving_count(i, c) for c in range(1, 9)]) for i in range(start, start + count))


def run_pipeline(work, count):
    """A whole run of `count` frames; its exit status and standard error."""
    done = subprocess.run([pipeline_bin], cwd=work, input=frames(count), capture_output=True, timeout=60)
    return done.returncode, done.stderr.decode()


def raw_rows(raw, number):
    path = os.path.join(raw, f"RawData{number}.csv")
    return open(path).read().count("\n") if os.path.exists(path) else -1


GOOD = " , ".join(["1.500000"] * 8)
HOSTILE_LINES = [
    ("nan", " , ".join(["nan", "-nan", "inf", "-inf", "nan", "nan", "nan", "nan"])),
    ("torn value", "12."),
    ("html", "<script>alert(1)</script>"),
    ("bytes above 0x7f", b"\xff\xfe 1.0 , \xc3\x28".decode("latin-1")),
    ("injected keys", '1], "recording": true, "file": "EVIL.csv", "x": [1 , 2 , 3 , 4 , 5 , 6 , 7 , 8'),
    ("seven values", " , ".join(["1.0"] * 7)),
    ("nine values", " , ".join(["1.0"] * 9)),
    ("exponent", " , ".join(["1e5"] * 8)),
    ("quote", '"' + " , ".join(["1.0"] * 8)),
    ("overlong", "1" * 10000),
    ("control bytes", "\x00\x01\x1b , 1.0"),
]


def test_hostile_result_lines():
    for name, line in HOSTILE_LINES:
        with Workspace("monitor-server-") as ws:
            with open(os.path.join(ws.work, "powerData.csv"), "wb") as f:
                f.write((GOOD + "\n" + line + "\n").encode("latin-1"))
            with open(os.path.join(ws.work, "averageData.csv"), "wb") as f:
                f.write((line + "\n" + GOOD + "\n").encode("latin-1"))
            with start_monitor(ws) as monitor:
                check(eventually(lambda: monitor.status().get("blocks") == 2, 5), f"{name}: both lines read")
                code, body = monitor.get("/api/status")
                status = json.loads(body)
                check(status["unreadable_lines"] == 2, f"{name}: two unreadable lines: {body[:200]}")
                check(status["power"] == [None] * 8 and status["power_text"] == [None] * 8,
                      f"{name}: an unreadable last line is null: {body[:200]}")
                check(status["average"] == [1.5] * 8 and status["average_text"] == ["1.500000"] * 8,
                      f"{name}: a readable last line is its numbers")
                check(status["recording"] is False and status["file"] is None and "x" not in status,
                      f"{name}: no key injected")
                check("EVIL" not in body and "script" not in body, f"{name}: its text never reaches the JSON")
                stream = Stream(monitor.port)
                first, second = stream.message(), stream.message()
                stream.close()
                check(first["full"] and [l["values"] for l in first["power"]["lines"]] == [[1.5] * 8, [None] * 8],
                      f"{name}: the full event carries the history, the unreadable line null")
                check(second is not None and not second["full"], f"{name}: events go on after it")


def test_hosts():
    with Workspace("monitor-server-") as ws, start_monitor(ws, "--allow-host", "tunnel.example") as monitor:
        p = monitor.port
        cases = [
            (f"127.0.0.1:{p}", 200), (f"localhost:{p}", 200), (f"LocalHost:{p}", 200), (f"[::1]:{p}", 200),
            ("tunnel.example", 200), ("tunnel.example:9000", 200),
            ("evil.example", 403), (f"evil.example:{p}", 403), (f"127.0.0.1.evil.example:{p}", 403),
            (f"localhost:{p + 1}", 403), ("127.0.0.1", 403), ("", 403), (f"localhost:{p}x", 403),
            (f"localhost:+{p}", 403), ("[::1", 403), (f"tunnel.example.evil:{p}", 403), ("localhost:0", 403),
        ]
        for host, expected in cases:
            for path in ["/", "/app.js", "/api/status", "/api/rows?since=0", "/nothing", "/powerData.csv"]:
                code, body = monitor.get(path, host)
                want = expected if expected == 403 or path not in ["/nothing", "/powerData.csv"] else 404
                check(code == want, f"Host {host!r} {path}: {code}, not {want}")
                if code == 403:
                    check("{" not in body and "<" not in body and body.count("\n") == 1,
                          f"Host {host!r} {path}: one line of text and no data")
                if path.startswith("/api") and code == 200:
                    json.loads(body)
            stream = Stream(p, host or " ")
            check(stream.response.status == (200 if expected == 200 else 403), f"Host {host!r} /events")
            stream.close()


def answer(monitor, path):
    """The status of GET `path`, or the error when no answer came within 10 s: a lockout or a hang, never a
    slow answer (bench/monitorCost.py measures speed)."""
    try:
        return monitor.get(path, timeout=10)[0]
    except (OSError, http.client.HTTPException) as e:
        return repr(e)


def test_capacity():
    """100 open streams, then a page load; the stream limit; half-open connections."""
    with Workspace("monitor-server-") as ws, start_monitor(ws, cores="0,1") as monitor:
        streams = [Stream(monitor.port) for _ in range(100)]
        check(all(s.response.status == 200 and s.message()["full"] for s in streams), "100 streams open")
        for path in ["/", "/app.js", "/api/status"]:
            code = answer(monitor, path)
            check(code == 200, f"{path} is answered with 100 streams open: {code}")
        print(f"100 streams open: a page load answered", flush=True)
        streams += [Stream(monitor.port) for _ in range(28)]
        check(all(s.response.status == 200 for s in streams), "128 streams open")
        over = Stream(monitor.port)
        body = over.response.read().decode()
        check(over.response.status == 503 and "128" in body, f"the 129th stream is refused: {body}")
        over.close()
        for s in streams[:10]:
            s.close()
        check(eventually(lambda: Stream(monitor.port).response.status == 200, 5), "a stream again once some close")
        for s in streams:
            s.close()

        # Half-open connections: a request never finished, or nothing sent.
        half = []
        for i in range(60):
            s = socket.create_connection(("127.0.0.1", monitor.port))
            if i % 2 == 0:
                s.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{monitor.port}\r\n".encode())
            half.append(s)
        time.sleep(0.2)
        code = answer(monitor, "/")
        check(code == 200, f"a page load is answered beside 60 half-open connections: {code}")
        # The monitor drops each after its silence of 3 s; 20 s for all of
        # them is missed only when some are never dropped.
        deadline = time.time() + 20
        dropped = 0
        for s in half:
            try:
                while True:
                    s.settimeout(max(0.1, deadline - time.time()))
                    if s.recv(4096) == b"":
                        dropped += 1
                        break
            except ConnectionResetError:
                dropped += 1
            except socket.timeout:
                pass
        check(dropped == len(half), f"the monitor drops the half-open connections: {dropped} of {len(half)}")
        for s in half:
            s.close()


def test_port_taken():
    with Workspace("monitor-server-") as ws, start_monitor(ws) as first:
        second = subprocess.run([monitor_bin, "--port", str(first.port)], cwd=ws.work, capture_output=True,
                                text=True, timeout=10)
        check(second.returncode == 1, f"a second monitor on the port: status {second.returncode}")
        check(second.stderr == f"sensor-monitor: cannot listen on 127.0.0.1 port {first.port}: Address already in use\n",
              f"a second monitor on the port says why: {second.stderr!r}")
        check(first.get("/api/status")[0] == 200, "the first monitor still answers")
    # A name that does not resolve: the resolver's own reason. Names under
    # .invalid never resolve, and need no network to fail.
    try:
        socket.getaddrinfo("nonexistent.invalid", 8250, type=socket.SOCK_STREAM, flags=socket.AI_PASSIVE)
        reason = "it resolved"
    except socket.gaierror as e:
        reason = e.strerror
    unnamed = subprocess.run([monitor_bin, "--listen", "nonexistent.invalid", "--port", "8250"],
                             capture_output=True, text=True, timeout=30)
    check(unnamed.returncode == 1 and unnamed.stderr == f"sensor-monitor: cannot listen on nonexistent.invalid port 8250: {reason}\n",
          f"a name that does not resolve says so: status {unnamed.returncode}, {unnamed.stderr!r}")


def test_following():
    # Before any run: waiting. Then a stray high file, old, does not capture it.
    with Workspace("monitor-server-") as ws:
        stray = os.path.join(ws.raw, "RawData2147483647.csv")
        with start_monitor(ws) as monitor:
            check(monitor.status()["state"] == "waiting", "waiting before any run")
            code, _ = run_pipeline(ws.work, 1200)
            check(code == 0, "run 1")
            with open(stray, "w") as f:
                f.write("1,1,1,1,1,1,1,1,1\n")
            os.utime(stray, (time.time() - 3600, time.time() - 3600))
            check(eventually(lambda: monitor.status()["state"] == "stopped" and monitor.status()["rows"] == 1200),
                  f"run 1 followed from start to end: {monitor.status()}")
            check(monitor.status()["file"] == "RawData3.csv", "run 1's last file")

            # A second run in the same workspace is followed from its RawData1.csv.
            stream = Stream(monitor.port)
            stream.message()
            code, _ = run_pipeline(ws.work, 300)
            check(code == 0, "run 2")
            check(eventually(lambda: monitor.status()["rows"] == 300 and monitor.status()["file"] == "RawData1.csv"),
                  f"run 2 followed from its RawData1.csv: {monitor.status()}")
            seen, reset = [], False
            while len(seen) < 300:
                message = stream.message()
                reset = reset or message["rows_reset"]
                if message["rows_reset"]:
                    seen = []
                seen += [r[0] for r in message["rows"]]
            stream.close()
            check(reset and seen == list(range(1, 301)), "the page gets run 2's rows, each once, after a reset")

        # A monitor started later: the run's file, not the stray one.
        with start_monitor(ws) as later:
            check(eventually(lambda: later.status().get("file") == "RawData1.csv"),
                  "a later monitor skips the stray file")

    # A run ending on a file's last row, come upon after it: all its rows,
    # the last full file shown.
    with Workspace("monitor-server-") as ws:
        code, _ = run_pipeline(ws.work, 1000)
        check(code == 0 and raw_rows(ws.raw, 2) == 500, "a run of exactly two files")
        with start_monitor(ws) as monitor:
            check(eventually(lambda: monitor.status().get("rows") == 1000), f"the whole run: {monitor.status()}")
            check(monitor.status()["file"] == "RawData2.csv", f"RawData2.csv shown: {monitor.status()}")


def test_rows_across_rotations():
    """Every row reaches the stream, in order, across rotations."""
    with Workspace("monitor-server-") as ws, start_monitor(ws) as monitor:
        stream = Stream(monitor.port)
        stream.message()
        code, _ = run_pipeline(ws.work, 2300)
        check(code == 0, "a run of five files")
        seen = []
        while len(seen) < 2300:
            message = stream.message()
            if message is None:
                break
            seen += message["rows"]
        stream.close()
        written = []
        for n in range(1, 6):
            for line in open(os.path.join(ws.raw, f"RawData{n}.csv")):
                written.append([int(v) for v in line.split(",")])
        check([r[0] for r in seen] == list(range(1, 2301)), "rows 1 to 2300, each once")
        check([r[1:] for r in seen] == written, "the rows as the raw data files hold them")


def test_stalled_board():
    with Workspace("monitor-server-") as ws, start_monitor(ws) as monitor:
        pipeline = subprocess.Popen([pipeline_bin], cwd=ws.work, stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            def feed(count, start):
                for k in range(0, count, 25):
                    pipeline.stdin.write(frames(25, start + k))
                    pipeline.stdin.flush()
                    time.sleep(0.1)

            feed(250, 0)
            check(eventually(lambda: monitor.status()["state"] == "recording", 10), "recording while rows arrive")
            check(eventually(lambda: monitor.status()["state"] == "stalled", 10), "stalled once the board is silent")
            status = monitor.status()
            check(status["stalled_ms"] >= 1000 and status["recording"] is True and status["run"] == 1,
                  f"stalled for a time, in the same run: {status}")
            check(eventually(lambda: monitor.status()["rows_per_second"] == 0, 20),
                  "0 rows a second once the last 10 s hold none")
            check(monitor.status()["run"] == 1 and monitor.status()["rows"] == 250, "the stall starts no run")
            feed(400, 250)
            check(eventually(lambda: monitor.status()["state"] == "recording", 10), "recording again")
            check(monitor.status()["gaps"] == 1, f"the silence counted as one gap: {monitor.status()}")
        finally:
            pipeline.stdin.close()
            pipeline.wait(timeout=30)
            check(eventually(lambda: monitor.status()["state"] == "stopped", 10), "stopped after the run")
        status = monitor.status()
        check(status["run"] == 1 and status["rows"] == 650 and status["gaps"] == 1 and status["recording"] is False,
              f"after the run: one run, its rows and its gap: {status}")
        # Touched a day ahead, or replaced, while no run holds the workspace: no new run.
        first = os.path.join(ws.raw, "RawData1.csv")
        os.utime(first, (time.time() + 86400, time.time() + 86400))
        with open(os.path.join(ws.raw, "copy.csv"), "wb") as f:
            f.write(frames(3))
        os.replace(os.path.join(ws.raw, "copy.csv"), os.path.join(ws.raw, "RawData2.csv"))
        tick = Stream(monitor.port)
        for _ in range(5):
            tick.message()
        tick.close()
        status = monitor.status()
        check(status["run"] == 1 and status["rows"] == 650 and status["state"] == "stopped",
              f"a touched file starts no run: {status}")


def test_stop_signals():
    for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
        with Workspace("monitor-server-") as ws, start_monitor(ws) as monitor:
            stream = Stream(monitor.port)
            stream.message()
            status = monitor.stop(sig)
            check(status == 0, f"{sig.name} ends it with status 0, not {status}")
            ended = True
            try:
                while stream.message() is not None:
                    pass
            except (ConnectionError, http.client.IncompleteRead, socket.timeout):
                ended = False
            check(ended, f"{sig.name}: the open stream ends cleanly")
            stream.close()


def test_runs_beside_probing_monitors():
    with Workspace("monitor-server-") as ws:
        monitors = [start_monitor(ws) for _ in range(3)]
        try:
            for i in range(20):
                code, err = run_pipeline(ws.work, 10)
                check(code == 0 and "another run" not in err, f"run {i} beside three monitors: {code} {err!r}")
        finally:
            for m in monitors:
                m.stop()


def test_paths():
    with Workspace("monitor-server-") as ws:
        open(os.path.join(ws.work, "powerData.csv"), "w").write(GOOD + "\n")
        with start_monitor(ws) as monitor:
            check(monitor.url_line == f"sensor-monitor: http://127.0.0.1:{monitor.port}/", "prints its URL")
            page, index = monitor.get("/"), monitor.get("/index.html")
            check(page[0] == 200 and page == index and "<html" in page[1], "/ and /index.html are the page")
            for path in ["/powerData.csv", "/../powerData.csv", "/%2e%2e/etc/passwd", "/etc/passwd"]:
                code, body = monitor.get(path)
                check(code == 404 and "1.5" not in body, f"{path} refused")
            conn = http.client.HTTPConnection("127.0.0.1", monitor.port, timeout=5)
            conn.request("POST", "/api/status", headers={"Host": f"127.0.0.1:{monitor.port}"})
            check(conn.getresponse().status == 405, "405 for a POST")
            conn.close()


for test in [test_paths, test_hostile_result_lines, test_hosts, test_port_taken, test_capacity, test_following,
             test_rows_across_rotations, test_stalled_board, test_stop_signals, test_runs_beside_probing_monitors]:
    print("---", test.__name__, flush=True)
    test()

finish("the monitor's server passed every check")
