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
import http.cookiejar
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from pageSupport import (Monitor, Stream, Workspace, check, encode_frame, eventually, finish, leave_run_mark,
                         moving_count)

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
            (f"[::1]x{p}", 403), (f"[::1]:{p}x", 403), (f"[::1]{p}", 403),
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


def test_allowed_host_names():
    """--allow-host takes only names that a Host header can carry."""
    with Workspace("monitor-server-") as ws:
        for name in ["a:80", " ", "\n", "", "tunnel.example:9000", "a b", "[::1", "[zz]", "a/b"]:
            done = subprocess.run([monitor_bin, "--port", "1", "--allow-host", name], cwd=ws.work,
                                  capture_output=True, text=True, timeout=10)
            check(done.returncode == 2 and "--allow-host" in done.stderr,
                  f"--allow-host {name!r} is refused: {done.returncode} {done.stderr!r}")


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
        # The monitor drops each once it has had 5 s for a whole request;
        # 20 s for all of them is missed only when some are never dropped.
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


def test_sessions():
    """--sessions: the session that `current` names, the last one between sessions, then the next one."""
    root = tempfile.mkdtemp(prefix="monitor-sessions-")
    try:
        def session(name, conf=None):
            path = os.path.join(root, name)
            os.makedirs(os.path.join(path, "work"))
            os.makedirs(os.path.join(path, "RawDataFiles"))
            if conf is not None:
                with open(os.path.join(path, "work", "recording.conf"), "w") as f:
                    f.write(conf)
            link = os.path.join(root, "current.new")
            os.symlink(name, link)
            os.replace(link, os.path.join(root, "current"))
            return os.path.join(path, "work")

        with Monitor(monitor_bin, "--sessions", root) as monitor:
            check(monitor.status()["state"] == "waiting", "waiting before any session")
            first = session("2026-12-25_100000_S01")
            code, _ = run_pipeline(first, 700)
            check(code == 0, "the first session's run")
            check(eventually(lambda: monitor.status()["rows"] == 700 and monitor.status()["state"] == "stopped"),
                  f"the first session followed: {monitor.status()}")
            run = monitor.status()["run"]
            os.remove(os.path.join(root, "current"))
            stream = Stream(monitor.port)
            for _ in range(5):
                stream.message()
            status = monitor.status()
            check(status["rows"] == 700 and status["state"] == "stopped", f"between sessions, the last one: {status}")

            second = session("2026-12-25_110000_S02", "labels = Fp1, Fp2, C3, C4, P3, P4, O1, O2\n")
            pipeline = subprocess.Popen([pipeline_bin], cwd=second, stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
            pipeline.stdin.write(frames(300))
            pipeline.stdin.flush()
            check(eventually(lambda: monitor.status()["state"] == "recording" and monitor.status()["rows"] == 300),
                  f"the second session followed while it records: {monitor.status()}")
            status = monitor.status()
            check(status["run"] > run and status["labels"][0] == "Fp1", f"its own run and labels: {status}")
            seen, reset = [], False
            while len(seen) < 300:
                message = stream.message()
                reset = reset or message["rows_reset"]
                if message["rows_reset"]:
                    seen = []
                seen += [r[0] for r in message["rows"]]
            stream.close()
            check(reset and seen == list(range(1, 301)), "the page drops the first session's rows for the second's")
            pipeline.stdin.close()
            pipeline.wait(timeout=30)
            check(eventually(lambda: monitor.status()["state"] == "stopped"), "stopped after the second run")
    finally:
        shutil.rmtree(root, ignore_errors=True)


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


def request(port, method, path, headers=None, body=None, timeout=5):
    """(status, headers, body) of one request on a new connection; Host defaults to 127.0.0.1 and the port."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        given = {"Host": f"127.0.0.1:{port}", **(headers or {})}
        for name, value in given.items():
            if value is not None:
                conn.putheader(name, value)
        data = body.encode() if isinstance(body, str) else body
        if data is not None:
            conn.putheader("Content-Length", str(len(data)))
        conn.endheaders(data)
        response = conn.getresponse()
        return response.status, response.getheaders(), response.read().decode("utf-8")
    finally:
        conn.close()


def test_keep_alive():
    """One kept-alive connection answers without waiting on the delayed acknowledgement (a generous bound: the
    wait it would meet is 40 ms a request)."""
    with Workspace("monitor-server-") as ws, start_monitor(ws) as monitor:
        conn = http.client.HTTPConnection("127.0.0.1", monitor.port, timeout=5)
        conn.connect()
        times = []
        for _ in range(30):
            started = time.monotonic()
            conn.request("GET", "/api/status", headers={"Host": f"127.0.0.1:{monitor.port}"})
            response = conn.getresponse()
            json.loads(response.read())
            times.append(time.monotonic() - started)
            check(response.getheader("Connection", "").lower() != "close", "the connection is kept alive")
        conn.close()
        times.sort()
        print(f"kept-alive /api/status: median {times[15] * 1000:.2f} ms", flush=True)
        check(times[15] < 0.02, f"a kept-alive request is answered at once: median {times[15] * 1000:.1f} ms")


def test_slow_requests():
    """Connections that dribble a header byte every 0.5 s, beside 100 streams, are closed once they have had
    5 s for a whole request, and a page load is answered meanwhile."""
    with Workspace("monitor-server-") as ws, start_monitor(ws, cores="0,1") as monitor:
        streams = [Stream(monitor.port) for _ in range(100)]
        check(all(s.response.status == 200 for s in streams), "100 streams open")
        request_text = f"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{monitor.port}\r\nX-Slow: ".encode() + b"a" * 200
        dribblers = [socket.create_connection(("127.0.0.1", monitor.port)) for _ in range(100)]
        opened = time.monotonic()
        closed_at = [None] * len(dribblers)
        for s in dribblers:
            s.setblocking(False)
        sent, page_checked = 0, False
        while None in closed_at and time.monotonic() - opened < 15:
            for k, s in enumerate(dribblers):
                if closed_at[k] is not None:
                    continue
                try:
                    if s.recv(4096) == b"":
                        closed_at[k] = time.monotonic() - opened
                        continue
                except BlockingIOError:
                    pass
                except OSError:
                    closed_at[k] = time.monotonic() - opened
                    continue
                try:
                    s.send(request_text[sent:sent + 1])
                except OSError:
                    closed_at[k] = time.monotonic() - opened
            sent += 1
            if not page_checked and time.monotonic() - opened > 2:
                for path in ["/", "/app.js", "/api/status"]:
                    started = time.monotonic()
                    code = answer(monitor, path)
                    print(f"{path} beside 100 streams and 100 slow requests: {time.monotonic() - started:.3f} s",
                          flush=True)
                    check(code == 200, f"{path} is answered beside 100 slow requests: {code}")
                page_checked = True
            time.sleep(0.5)
        late = [t for t in closed_at if t is None or t > 10]
        early = [t for t in closed_at if t is not None and t < 4.5]
        check(not late, f"every slow request is closed within 10 s: {len(late)} were not")
        check(not early, f"none is closed before its 5 s: {len(early)} were")
        check(all(s.message() is not None for s in streams[:5]), "the streams go on")
        for s in dribblers + streams:
            s.close()


def test_stop_with_idle_connections():
    for sig in [signal.SIGTERM, signal.SIGINT]:
        with Workspace("monitor-server-") as ws, start_monitor(ws) as monitor:
            idle = socket.create_connection(("127.0.0.1", monitor.port))
            kept = http.client.HTTPConnection("127.0.0.1", monitor.port, timeout=5)
            kept.request("GET", "/api/status", headers={"Host": f"127.0.0.1:{monitor.port}"})
            kept.getresponse().read()
            half = socket.create_connection(("127.0.0.1", monitor.port))
            half.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            stream = Stream(monitor.port)
            stream.message()
            started = time.monotonic()
            monitor.process.send_signal(sig)
            status = monitor.process.wait(timeout=10)
            took = time.monotonic() - started
            print(f"{sig.name} with idle connections: stopped in {took * 1000:.0f} ms", flush=True)
            check(status == 0, f"{sig.name} with idle connections: status {status}")
            check(took < 1.5, f"{sig.name} with idle connections stops at once, not in {took:.2f} s")
            for s in [idle, half]:
                s.close()
            kept.close()
            stream.close()


ROW_CASES = [("", 200), ("?since=0", 200), ("?since=12", 200), ("?since=abc", 400), ("?since=5abc", 400),
             ("?since=", 400), ("?since", 400), ("?since=-1", 400), ("?since=+5", 400), ("?since=%205", 400),
             ("?since=1e3", 400), ("?since=5&since=6", 400), ("?other=1", 400), ("?since=99999999999999999999", 400),
             ("?since=%35", 200), ("?since=5%00abc", 400), ("?since%00x=5", 400), ("?since=5%00", 400)]
HISTORY_CASES = [("?end=1000&span=20000", 200), ("?end=1000&span=1", 200), ("?span=5&end=7", 200),
                 ("", 400), ("?end=1000", 400), ("?span=10", 400), ("?end=1000&span=0", 400),
                 ("?end=1000&span=20001", 400), ("?end=abc&span=10", 400), ("?end=5abc&span=10", 400),
                 ("?end=1000&span=10x", 400), ("?end=-1000&span=10", 400), ("?end=1000&span=", 400),
                 ("?end=1000&span=10&span=10", 400), ("?end=1000&span=10&x=1", 400), ("?end=1.5&span=10", 400),
                 ("?end=1000%00999&span=10", 400), ("?end=1000&span=1%000", 400)]


def test_strict_parameters():
    with Workspace("monitor-server-") as ws, start_monitor(ws) as monitor:
        for path, cases in [("/api/rows", ROW_CASES), ("/api/history", HISTORY_CASES)]:
            for query, expected in cases:
                code, body = monitor.get(path + query)
                document = json.loads(body)
                check(code == expected, f"{path}{query}: {code}, not {expected}")
                if expected == 400:
                    check(set(document) == {"error"} and document["error"], f"{path}{query}: says why: {body}")


def low_stamp(ms):
    """The timestamp a raw row carries for wall-clock `ms`: its low 32 bits, signed."""
    return (ms + 2 ** 31) % 2 ** 32 - 2 ** 31


def write_run(ws, stamps, per_file=500):
    """Raw data files of a run whose rows carry `stamps` (full ms), channel c of row i being i * c, and the mark of
    the run that wrote them, an hour ago."""
    leave_run_mark(ws.raw, int((time.time() - 3601) * 1000))
    count = (len(stamps) + per_file - 1) // per_file
    for n in range(count):
        path = os.path.join(ws.raw, f"RawData{n + 1}.csv")
        with open(path, "w") as f:
            for i in range(n * per_file, min(len(stamps), (n + 1) * per_file)):
                f.write(",".join(str(v) for v in [low_stamp(stamps[i])] + [i * c for c in range(1, 9)]) + "\n")
        os.utime(path, (time.time() - 3600 + n, time.time() - 3600 + n))
    return count


def history(monitor, end, span):
    code, body = monitor.get(f"/api/history?end={end}&span={span}")
    check(code == 200, f"/api/history?end={end}&span={span}: {code} {body[:200]}")
    return json.loads(body)


def test_history():
    base = int(time.time() * 1000) - 120000
    # 4 ms a row over four files; a gap of 3 s before row 700.
    stamps = [base + 4 * i + (3000 if i >= 700 else 0) for i in range(1800)]
    with Workspace("monitor-server-") as ws:
        write_run(ws, stamps)
        with open(os.path.join(ws.work, "events.csv"), "w") as f:
            f.write(f'{stamps[10]},"early"\n{stamps[701]},"after the gap"\nnot an event\n{stamps[1799] + 1},"late"\n')
        with start_monitor(ws) as monitor:
            check(eventually(lambda: monitor.status().get("file") == "RawData4.csv"), "the run's last file followed")
            cases = [  # (end, span, first row index, last row index) of the rows expected
                (stamps[499], 20000, 0, 499),
                (stamps[600], 400, 501, 600),
                (stamps[1799], 2000, 1300, 1799),
                (stamps[1000] + 2, 20000, 0, 1000),
                (stamps[720], 3100, 696, 720),
                (stamps[0] - 1, 1000, None, None),
                (stamps[1799] + 10000, 5000, None, None),
            ]
            for end, span, first, last in cases:
                got = history(monitor, end, span)
                want = [] if first is None else list(range(first, last + 1))
                check(got["end"] == end and got["span"] == span, f"end {end} span {span}: the range told back")
                check([r[0] for r in got["rows"]] == [stamps[i] for i in want],
                      f"end {end - base} span {span}: the rows of (end - span, end], full stamps, oldest first")
                check(all(r[1:] == [i * c for c in range(1, 9)] for r, i in zip(got["rows"], want)),
                      f"end {end - base} span {span}: the rows' samples")
                gap_in = bool(want) and want[0] < 700 <= want[-1]
                gap_first = bool(want) and want[0] == 700
                check(got["gaps"] == ([{"ms": stamps[700], "length_ms": 3004}] if gap_in or gap_first else []),
                      f"end {end - base} span {span}: the gaps: {got['gaps']}")
                marks = [m for m in [(stamps[10], "early"), (stamps[701], "after the gap")] if end - span < m[0] <= end]
                check([(m["ms"], m["text"]) for m in got["marks"]] == marks, f"end {end - base}: the marks")

    # A fast run: a span holding more than 5000 rows gives its newest 5000.
    stamps = [base + i for i in range(12000)]
    with Workspace("monitor-server-") as ws:
        write_run(ws, stamps)
        with start_monitor(ws) as monitor:
            check(eventually(lambda: monitor.status().get("file") == "RawData24.csv"), "the fast run followed")
            got = history(monitor, stamps[-1], 20000)
            check([r[0] for r in got["rows"]] == stamps[-5000:], "the newest 5000 rows of a span that holds more")
            check(got["gaps"] == [], "no gap in a run of rows 1 ms apart")

    # No run yet: no rows.
    with Workspace("monitor-server-") as ws, start_monitor(ws) as monitor:
        got = history(monitor, base, 20000)
        check(got["rows"] == [] and got["gaps"] == [] and got["marks"] == [], "no rows before any run")


def events_text(ws):
    path = os.path.join(ws.work, "events.csv")
    return open(path, "rb").read() if os.path.exists(path) else None


def test_marks_posted():
    with Workspace("monitor-server-") as ws, start_monitor(ws, "--marks") as monitor:
        p = monitor.port
        code, headers, _ = request(p, "GET", "/")
        cookies = [v for k, v in headers if k.lower() == "set-cookie"]
        check(code == 200 and len(cookies) == 1, f"the page comes with one cookie: {cookies}")
        parts = [part.strip() for part in cookies[0].split(";")]
        name, _, token = parts[0].partition("=")
        check(name == f"mark_token_{p}" and len(token) == 32 and all(c in "0123456789abcdef" for c in token),
              f"the cookie is a token of 32 hex digits: {parts[0]}")
        check(set(parts[1:]) == {"HttpOnly", "SameSite=Strict", "Path=/"}, f"the cookie's attributes: {parts[1:]}")
        check(monitor.status()["marks"] is True, "the status says marks are taken")
        own = {"Host": f"127.0.0.1:{p}", "Origin": f"http://127.0.0.1:{p}", "Cookie": f"mark_token_{p}={token}",
               "Content-Type": "application/json"}
        body = json.dumps({"text": "stimulus on"})
        refused = [
            ("a foreign Origin", {"Origin": "http://evil.example"}, body, 403),
            ("an Origin on another port", {"Origin": f"http://127.0.0.1:{p + 1}"}, body, 403),
            ("an Origin of another of this machine's names", {"Origin": f"http://localhost:{p}"}, body, 403),
            ("no Origin", {"Origin": None}, body, 403),
            ("the Origin null", {"Origin": "null"}, body, 403),
            ("no token", {"Cookie": None}, body, 403),
            ("a wrong token", {"Cookie": f"mark_token_{p}=" + "0" * 32}, body, 403),
            ("the token cut short", {"Cookie": f"mark_token_{p}={token[:-1]}"}, body, 403),
            ("the token under another port's name", {"Cookie": f"mark_token_{p + 1}={token}"}, body, 403),
            ("an empty token", {"Cookie": f"mark_token_{p}="}, body, 403),
            ("a wrong Host", {"Host": "evil.example", "Origin": "http://evil.example"}, body, 403),
            ("a Host of another port", {"Host": f"127.0.0.1:{p + 1}", "Origin": f"http://127.0.0.1:{p + 1}"}, body, 403),
            ("a form", {"Content-Type": "application/x-www-form-urlencoded"}, "text=x", 403),
            ("plain text", {"Content-Type": "text/plain"}, body, 403),
            ("no Content-Type", {"Content-Type": None}, body, 403),
            ("application/json and another word", {"Content-Type": "application/json x"}, body, 403),
            ("a zero byte, then more", {}, body + "\0{", 403),
            ("a body that is no JSON", {}, "{text: 1", 403),
            ("a text that is no string", {}, json.dumps({"text": 5}), 403),
            ("another key beside the text", {}, json.dumps({"text": "x", "ms": 5}), 403),
            ("an array", {}, json.dumps(["x"]), 403),
            ("a body too long", {}, json.dumps({"text": "x" * 10000}), 403),
            ("an empty text", {}, json.dumps({"text": ""}), 400),
            ("a control character", {}, json.dumps({"text": "a\u0007b"}), 400),
            ("201 characters", {}, json.dumps({"text": "x" * 201}), 400),
        ]
        for what, changed, data, expected in refused:
            before = events_text(ws)
            code, _, answer_body = request(p, "POST", "/api/marks", {**own, **changed}, data)
            document = json.loads(answer_body)
            check(code == expected and set(document) == {"error"} and document["error"],
                  f"{what}: {code} {answer_body.strip()}")
            check(events_text(ws) == before, f"{what}: nothing written")
        code, _, answer_body = request(p, "POST", "/api/marks", own, json.dumps({"text": ""}))
        check(json.loads(answer_body)["error"] == "it is empty", f"a refused text gets sensor-mark's reason: {answer_body}")
        code, _, answer_body = request(p, "GET", "/api/marks", own)
        check(code == 405, f"GET /api/marks: {code}")

        before_ms = int(time.time() * 1000)
        code, _, answer_body = request(p, "POST", "/api/marks", own, json.dumps({"text": "stimulus \"on\", é"}))
        after_ms = int(time.time() * 1000)
        document = json.loads(answer_body)
        check(code == 200 and document["text"] == "stimulus \"on\", é" and before_ms <= document["ms"] <= after_ms,
              f"the page's mark is taken, stamped when it came: {code} {answer_body.strip()}")
        check(events_text(ws) == f'{document["ms"]},"stimulus ""on"", é"\n'.encode(),
              f"written as sensor-mark writes it: {events_text(ws)}")
        check(eventually(lambda: monitor.status()["events"] == 1), "the monitor reads its own mark back")

    # Without --marks: no cookie, and the same POST is refused.
    with Workspace("monitor-server-") as ws, start_monitor(ws) as monitor:
        p = monitor.port
        code, headers, _ = request(p, "GET", "/")
        check(not [v for k, v in headers if k.lower() == "set-cookie"], "no cookie without --marks")
        check(monitor.status()["marks"] is False, "the status says no marks are taken")
        own = {"Origin": f"http://127.0.0.1:{p}", "Cookie": f"mark_token_{p}=" + "0" * 32,
               "Content-Type": "application/json"}
        code, _, answer_body = request(p, "POST", "/api/marks", own, json.dumps({"text": "x"}))
        check(code == 403 and "--marks" in json.loads(answer_body)["error"], f"without --marks: {code} {answer_body}")
        check(events_text(ws) is None, "without --marks: nothing written")


def test_two_monitors_take_marks():
    """Two monitors of one machine, each page loaded in turn in one browser: cookies do not tell ports apart, so
    the second page's cookie must not replace the first one's token."""
    jar = http.cookiejar.CookieJar()
    browser = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
    with Workspace("monitor-server-") as one, Workspace("monitor-server-") as two, \
            start_monitor(one, "--marks") as first, start_monitor(two, "--marks") as second:
        for monitor in [first, second]:
            browser.open(f"http://127.0.0.1:{monitor.port}/", timeout=5).read()
        for ws, monitor in [(one, first), (two, second)]:
            origin = f"http://127.0.0.1:{monitor.port}"
            post = urllib.request.Request(origin + "/api/marks", data=json.dumps({"text": "both"}).encode(),
                                          headers={"Origin": origin, "Content-Type": "application/json"})
            try:
                code = browser.open(post, timeout=5).status
            except urllib.error.HTTPError as refused:
                code = refused.code
            check(code == 200, f"the page of the monitor on {monitor.port} marks after both pages loaded: {code}")
            check(events_text(ws) is not None and events_text(ws).endswith(b',"both"\n'),
                  f"the mark is in the workspace of the monitor on {monitor.port}")


for test in [test_paths, test_hostile_result_lines, test_hosts, test_allowed_host_names, test_port_taken, test_capacity,
             test_keep_alive, test_slow_requests, test_stop_with_idle_connections, test_strict_parameters,
             test_history, test_marks_posted, test_two_monitors_take_marks, test_following, test_rows_across_rotations,
             test_stalled_board, test_sessions, test_stop_signals, test_runs_beside_probing_monitors]:
    print("---", test.__name__, flush=True)
    test()

finish("the monitor's server passed every check")
