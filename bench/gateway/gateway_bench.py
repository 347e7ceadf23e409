#!/usr/bin/env python3
"""pelmora-gateway at scale: cycle time against the line's limit, CPU per poll against a
libmodbus master, latency from a reply's last byte to the message at a subscriber, and
resident memory over the run.

  bench/gateway/gateway_bench.py [--build build] [--lines 4] [--modules 4] [--seconds 30]
  bench/gateway/gateway_bench.py --no-mqtt [--lines 4] [--seconds 30]
  bench/gateway/gateway_bench.py --fast [--lines 16] [--polls 100000]

Line mode (default): each line is a line-sim at 19200,E,8,1 (ideal adapters, --verbose) with
module-sim at work on its sides b, c, d, ...; the real pelmora-gateway program polls them
all (interval_ms = 0) and publishes into a mosquitto of its own on a free port; mosquitto_sub
stamps each message as it arrives. Afterwards a libmodbus master polls line 1's modules for
the same time, for its CPU per poll. --no-mqtt runs the gateway without [mqtt]: the CPU its
lines take alone, per answered poll.

Fast mode (--fast): no line-sim; each line is one module-sim on its own pseudo-terminal, so a
poll takes what the programs take, not what the wire takes, and the run reaches --polls
polls; resident memory is sampled throughout.

Everything runs in a mktemp folder; only processes this script started are stopped.
"""

import argparse
import bisect
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import termios
import time

BAUD = 19200
BITS_PER_CHAR = 11          # start, 8 data, even parity, stop
CHAR_S = BITS_PER_CHAR / BAUD
GAP_CHARS = 7.0             # two silences of 3.5 characters per exchange: after the request (the
                            # module's end of frame) and after the reply (the master's)

started = []                # (name, Popen) of every process this script started


def start(name, argv, **kw):
    p = subprocess.Popen(argv, **kw)
    started.append((name, p))
    return p


def stop(p, sig=signal.SIGTERM):
    if p.poll() is None:
        p.send_signal(sig)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def stop_all():
    for _, p in reversed(started):
        stop(p)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for(done, limit=20.0):
    end = time.monotonic() + limit
    while not done():
        if time.monotonic() > end:
            return False
        time.sleep(0.02)
    return True


def proc_cpu(pid):
    """utime + stime of a process, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu(pid):
    """utime + stime of each thread of a process, by thread id, in seconds."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            out[int(tid)] = proc_cpu(f"{pid}/task/{tid}")
        except OSError:
            pass
    return out


def proc_rss(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def pct(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def broker(tmp):
    port = free_port()
    conf = os.path.join(tmp, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n")
    p = start("mosquitto", ["/usr/sbin/mosquitto", "-c", conf], stdout=open(os.path.join(tmp, "broker.log"), "w"),
              stderr=subprocess.STDOUT)

    def up():
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            return False
    if not wait_for(up):
        sys.exit("gateway_bench: mosquitto did not listen on port %d; see %s/broker.log" % (port, tmp))
    return p, port


def calibrate(path):
    """Writes single characters on a side of line-sim before anyone opens it and returns the
    monotonic times of the writes: line-sim logs each at or after that moment, so
    write time - logged time is a lower bound of the moment line-sim's clock started."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    attrs = termios.tcgetattr(fd)
    attrs[0] = attrs[1] = attrs[3] = 0
    attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
    attrs[4] = attrs[5] = termios.B115200
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    times = []
    for _ in range(5):
        time.sleep(0.02)
        t = time.monotonic()
        os.write(fd, b"\x00")
        times.append(t)
    time.sleep(0.05)
    os.close(fd)
    return times


LOG_CHAR = re.compile(r"^\s*([\d.]+) ms  ([a-z])>   ([0-9A-F]{2})\s+\S+\s+gap\s+([\d.]+) ms")
LOG_HANDOVER = re.compile(r"^\s*([\d.]+) ms   >a  (\d+) bytes handed over")


def parse_line_log(path, calib_count):
    """The exchanges of one line from line-sim's --verbose log: per module side, the times
    (ms of line-sim's clock) of its replies' last bytes handed over to side a, and per
    exchange (request chars, reply chars, request start, reply end)."""
    calib = []
    ends = {}
    exchanges = []
    req_start = None
    req_chars = 0
    reply_side = None
    reply_chars = 0
    last_handover = None
    unanswered = []   # line-sim times of requests no reply followed

    def close_exchange():
        if reply_side and last_handover is not None and req_start is not None:
            ends.setdefault(reply_side, []).append(last_handover)
            exchanges.append((req_chars, reply_chars, req_start, last_handover, reply_side))

    with open(path, errors="replace") as f:
        for line in f:
            m = LOG_CHAR.match(line)
            if m:
                t, side = float(m.group(1)), m.group(2)
                if len(calib) < calib_count and side == "a":
                    calib.append(t)
                    continue
                if side == "a":
                    if reply_side is None and req_start is not None and float(m.group(4)) > 10:
                        unanswered.append(req_start)
                        req_start, req_chars = None, 0
                    if reply_side is not None:
                        close_exchange()
                        req_start, req_chars, reply_side, reply_chars, last_handover = t, 0, None, 0, None
                    if req_start is None:
                        req_start = t
                    req_chars += 1
                else:
                    reply_side = side
                    reply_chars += 1
                continue
            m = LOG_HANDOVER.match(line)
            if m and reply_side is not None:
                last_handover = float(m.group(1))
    close_exchange()
    return calib, ends, exchanges, unanswered


def write_config(tmp, lines, mqtt_port):
    text = f'state_directory = "{tmp}/state"\n[http]\nlisten = "127.0.0.1:0"\n'
    if mqtt_port:
        text += f'[mqtt]\nport = {mqtt_port}\nprefix = "gw"\n'
    for name, port, modules in lines:
        text += f'[[line]]\nname = "{name}"\nport = "{port}"\ninterval_ms = 0\n'
        for mname, dat, unit in modules:
            text += f'[[line.module]]\nname = "{mname}"\nconfiguration = "{dat}"\nunit = {unit}\n'
    path = os.path.join(tmp, "gateway.toml")
    with open(path, "w") as f:
        f.write(text)
    return path


def run_gateway(args, tmp, config):
    env = dict(os.environ, PELMORA_LIBRARY=os.path.join(args.build, "lib", "libpelmora.so"))
    return start("pelmora-gateway", [os.path.join(args.build, "bin", "pelmora-gateway"), "--config", config], env=env,
                 stderr=open(os.path.join(tmp, "gateway.err"), "w"))


def subscriber(tmp, port):
    out = os.path.join(tmp, "messages.txt")
    p = start("mosquitto_sub", ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-q", "1", "-t", "gw/+/+/state",
                                "-F", "%U %t"], stdout=open(out, "w"))
    return p, out


def read_messages(path):
    msgs = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                _, line_name, module, _ = parts[1].split("/")
                msgs.append((float(parts[0]), line_name, module))
    return msgs


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def line_mode(args, tmp, bin_dir, moddir):
    mosq, mport = broker(tmp)
    lines = []
    sims = {}
    for i in range(1, args.lines + 1):
        ldir = os.path.join(tmp, f"L{i}")
        os.mkdir(ldir)
        sides = [chr(ord("a") + k) for k in range(args.modules + 1)]
        argv = [os.path.join(bin_dir, "line-sim"), "--verbose"]
        for s in sides:
            argv += [f"--{s}", os.path.join(ldir, s), f"--mode-{s}", "19200,E,8,1"]
        log = os.path.join(ldir, "line.log")
        t_spawn = time.monotonic()
        p = start(f"line-sim L{i}", argv, stdout=subprocess.PIPE, stderr=open(log, "w"), text=True)
        p.stdout.readline()
        t_read = time.monotonic()
        for _ in sides[1:]:
            p.stdout.readline()
        calib = calibrate(os.path.join(ldir, "a"))
        modules = []
        for k, s in enumerate(sides[1:]):
            address = (i - 1) * args.modules + k + 1
            start(f"module-sim L{i}{s}", [os.path.join(bin_dir, "module-sim"), "--state", os.path.join(moddir, f"m{address}.state"),
                                          "--network", "drift=0", "--port", os.path.join(ldir, s)],
                  stdout=subprocess.DEVNULL, stderr=open(os.path.join(ldir, f"{s}.err"), "w"))
            modules.append((f"m{address}", os.path.join(moddir, f"m{address}.dat"), address))
            sims[(f"L{i}", f"m{address}")] = s
        lines.append(dict(name=f"L{i}", proc=p, log=log, t_spawn=t_spawn, t_read=t_read, calib=calib, dir=ldir))
    time.sleep(0.5)  # module-sim has opened its side
    config = write_config(tmp, [(l["name"], os.path.join(l["dir"], "a"),
                                 [(f"m{(i) * args.modules + k + 1}", os.path.join(moddir, f"m{i * args.modules + k + 1}.dat"),
                                   i * args.modules + k + 1) for k in range(args.modules)]) for i, l in enumerate(lines)],
                          None if args.no_mqtt else mport)
    sub, msg_path = subscriber(tmp, mport)
    time.sleep(0.3)
    rt_minus_mono = time.time() - time.monotonic()
    gw = run_gateway(args, tmp, config)
    load_start = loadavg()
    warm = 3.0
    time.sleep(warm)
    cpu0, t0 = proc_cpu(gw.pid), time.monotonic()
    threads0 = thread_cpu(gw.pid)
    mosq_cpu0 = proc_cpu(mosq.pid)
    rss = []
    while time.monotonic() - t0 < args.seconds:
        rss.append(proc_rss(gw.pid))
        time.sleep(1.0)
    cpu1, t1 = proc_cpu(gw.pid), time.monotonic()
    threads1 = thread_cpu(gw.pid)
    mosq_cpu1 = proc_cpu(mosq.pid)
    load_end = loadavg()
    stop(gw)
    time.sleep(0.5)
    stop(sub)
    drift = (time.time() - time.monotonic()) - rt_minus_mono

    msgs = [(t - rt_minus_mono, ln, m) for t, ln, m in read_messages(msg_path)]
    window = [m for m in msgs if t0 <= m[0] <= t1]
    polls = len(window)
    answered = 0   # replies in the window, the polls without MQTT
    # line-sim logs until it is stopped; stop the lines' programs first.
    for name, p in started:
        if name.startswith("module-sim"):
            stop(p)

    print(f"gateway_bench: {args.lines} lines x {args.modules} modules at {BAUD},E,8,1 through line-sim (ideal adapters), "
          f"interval_ms 0, {args.seconds:.0f} s measured after {warm:.0f} s; load average {load_start} -> {load_end}")
    latencies = []
    unmatched = 0
    timeouts = 0
    cycle_rows = []
    ratios = []
    calib_widths = []
    for l in lines:
        stop(l["proc"], signal.SIGINT)
        calib_log, ends, exchanges, unanswered = parse_line_log(l["log"], len(l["calib"]))
        lower = max(w - c / 1000 for w, c in zip(l["calib"], calib_log)) if calib_log else l["t_read"]
        origin = lower
        calib_widths.append((l["t_read"] - lower) * 1000)
        abs_ends = {s: [origin + t / 1000 for t in ts] for s, ts in ends.items()}
        # Cycle: the time between one module's successive replies, in the measured window.
        per_side = {}
        for s, ts in abs_ends.items():
            d = [b - a for a, b in zip(ts, ts[1:]) if t0 <= a and b <= t1]
            per_side[s] = d
        cycles = [x for d in per_side.values() for x in d]
        ex = [e for e in exchanges if t0 <= origin + e[2] / 1000 <= t1]
        answered += len(ex)
        if not ex or not cycles:
            print(f"  {l['name']}: no exchanges in the window; see {l['log']} and {tmp}/gateway.err")
            continue
        req = statistics.median(e[0] for e in ex)
        rep = statistics.median(e[1] for e in ex)
        exchange_limit = (req + rep + GAP_CHARS) * CHAR_S
        limit = exchange_limit * args.modules
        # Where the rest goes: the module's answer delay (request end -> reply start is not in the
        # log as one figure; reply chars are back to back) and the master's turnaround.
        turn = []
        for a, b in zip(ex, ex[1:]):
            if b[2] - a[3] < 100:   # not across an unanswered request
                turn.append(b[2] - a[3])   # reply's last byte at a -> next request's first character, ms
        slave = []
        for e in ex:
            on_wire = (e[0] + e[1]) * CHAR_S * 1000
            slave.append((e[3] - e[2]) - on_wire)   # request start -> reply end, less the characters
        med = statistics.median(cycles)
        timeouts += sum(1 for u in unanswered if t0 <= origin + u / 1000 <= t1)
        ratios.append(med / limit)
        cycle_rows.append((l["name"], len(ex), req, rep, limit * 1000, med * 1000, pct(cycles, 99) * 1000, med / limit,
                           statistics.median(turn), pct(turn, 99), statistics.median(slave)))
        # Each message is matched to its module's latest reply before it that no earlier
        # message took; a message with no such reply (a poll that went unanswered) is counted apart.
        used = {}
        for t, ln, m in sorted(msgs):
            if ln != l["name"]:
                continue
            side = sims[(ln, m)]
            ts = abs_ends.get(side, [])
            k = bisect.bisect_right(ts, t)
            if k and k - 1 > used.get(side, -1):
                used[side] = k - 1
                if t0 <= t <= t1:
                    latencies.append((t - ts[k - 1]) * 1000)
            elif t0 <= t <= t1:
                unmatched += 1
    print("  line  exchanges  req  reply  limit_ms  cycle_p50_ms  cycle_p99_ms  ratio  master_turn_p50/p99_ms  module_answer_p50_ms")
    for r in cycle_rows:
        print(f"  {r[0]:<5} {r[1]:>9}  {r[2]:>3.0f}  {r[3]:>5.0f}  {r[4]:>8.2f}  {r[5]:>12.2f}  {r[6]:>12.2f}  {r[7]:>5.3f}"
              f"  {r[8]:>10.2f}/{r[9]:<10.2f}  {r[10]:>8.2f}")
    print(f"  limit model: (request + reply characters + {GAP_CHARS} characters of silence) x {BITS_PER_CHAR} bits / {BAUD} baud per exchange,"
          f" x {args.modules} modules; ideal adapters hand each character over at its stop bit (no further delay)")
    cpu = cpu1 - cpu0
    if args.no_mqtt:
        print(f"  no [mqtt]: {answered} polls answered in the window; gateway CPU {cpu:.2f} s = {cpu / max(answered, 1) * 1e6:.0f} us per poll")
        stop(mosq)
        return
    print(f"  polls in window {polls} ({polls / (t1 - t0):.1f}/s); gateway CPU {cpu:.2f} s = {cpu / max(polls, 1) * 1e6:.0f} us per poll"
          f" (/proc/PID/stat utime+stime, {os.sysconf('SC_CLK_TCK')} Hz ticks); mosquitto {(mosq_cpu1 - mosq_cpu0) / max(polls, 1) * 1e6:.0f} us per message")
    print(f"  reply's last byte at the gateway's port -> message at mosquitto_sub: n {len(latencies)} p50 {pct(latencies, 50):.2f} ms"
          f" p99 {pct(latencies, 99):.2f} ms max {max(latencies) if latencies else float('nan'):.2f} ms"
          f" (clock origin of line-sim known within {max(calib_widths):.2f} ms; realtime-monotonic drift {drift * 1000:.2f} ms)")
    print(f"  messages with no reply of their own (polls that went unanswered, published as such): {unmatched};"
          f" requests followed by a timeout instead of a reply: {timeouts}")
    per_thread = sorted(((threads1.get(t, 0) - c) for t, c in threads0.items()), reverse=True)
    print("  gateway CPU by thread in the window (s): " + " ".join(f"{x:.2f}" for x in per_thread if x > 0))
    print(f"  VmRSS of pelmora-gateway, sampled each second: first {rss[0]} kB, last {rss[-1]} kB, min {min(rss)} kB, max {max(rss)} kB")
    stop(mosq)

    # libmodbus on line 1, the same exchange, the same time.
    first = exchanges_first_request(lines[0]["log"], len(lines[0]["calib"]))
    l1 = lines[0]
    argv = [os.path.join(bin_dir, "line-sim"), "--verbose"]
    sides = [chr(ord("a") + k) for k in range(args.modules + 1)]
    ldir = os.path.join(tmp, "LM")
    os.mkdir(ldir)
    for s in sides:
        argv += [f"--{s}", os.path.join(ldir, s), f"--mode-{s}", "19200,E,8,1"]
    p = start("line-sim LM", argv, stdout=subprocess.PIPE, stderr=open(os.path.join(ldir, "line.log"), "w"), text=True)
    for _ in sides:
        p.stdout.readline()
    for k, s in enumerate(sides[1:]):
        start(f"module-sim LM{s}", [os.path.join(bin_dir, "module-sim"), "--state", os.path.join(moddir, f"m{k + 1}.state"),
                                    "--network", "drift=0", "--port", os.path.join(ldir, s)],
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    function, start_reg, count = first
    out = subprocess.run([os.path.join(bin_dir, "gateway_bench_libmodbus"), os.path.join(ldir, "a"), str(args.modules), str(function),
                          str(start_reg), str(count), str(args.seconds)], capture_output=True, text=True)
    print(f"  libmodbus master, line L1's exchange (function {function}, registers {start_reg}..{start_reg + count - 1}),"
          f" {args.modules} modules, {args.seconds:.0f} s: {out.stdout.strip()} {out.stderr.strip()}")
    m = re.search(r"polls (\d+) .* wall ([\d.]+) s .*cpu_per_poll_us ([\d.]+)", out.stdout)
    if m:
        print(f"    its cycle {float(m.group(2)) / (int(m.group(1)) / args.modules) * 1000:.2f} ms")


def exchanges_first_request(log, skip):
    """Function, first register and count of the first request the gateway sent."""
    req = []
    with open(log, errors="replace") as f:
        for line in f:
            m = LOG_CHAR.match(line)
            if not m:
                continue
            if m.group(2) == "a":
                if skip:
                    skip -= 1
                    continue
                req.append(int(m.group(3), 16))
                if len(req) == 8:
                    break
            elif req:
                break
    return req[1], req[2] << 8 | req[3], req[4] << 8 | req[5]


def fast_mode(args, tmp, bin_dir, moddir):
    mosq, mport = broker(tmp)
    lines = []
    for i in range(1, args.lines + 1):
        p = start(f"module-sim {i}", [os.path.join(bin_dir, "module-sim"), "--state", os.path.join(moddir, f"m{i}.state"),
                                      "--network", "drift=0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        device = p.stdout.readline().strip()
        lines.append((f"L{i}", device, [(f"m{i}", os.path.join(moddir, f"m{i}.dat"), i)]))
    config = write_config(tmp, lines, mport)
    sub, msg_path = subscriber(tmp, mport)
    time.sleep(0.3)
    gw = run_gateway(args, tmp, config)
    load_start = loadavg()
    t0 = time.monotonic()
    samples = []   # (seconds, polls so far, VmRSS kB)
    polls = 0
    while polls < args.polls and time.monotonic() - t0 < args.limit:
        time.sleep(2.0)
        with open(msg_path, "rb") as f:
            polls = sum(1 for _ in f)
        samples.append((time.monotonic() - t0, polls, proc_rss(gw.pid)))
    cpu = proc_cpu(gw.pid)
    load_end = loadavg()
    stop(gw)
    time.sleep(0.5)
    stop(sub)
    stop(mosq)
    with open(msg_path, "rb") as f:
        polls = sum(1 for _ in f)
    print(f"gateway_bench --fast: {args.lines} lines of one module-sim each on its own pseudo-terminal (no line-sim),"
          f" interval_ms 0; load average {load_start} -> {load_end}")
    print(f"  {polls} polls published in {samples[-1][0]:.0f} s; gateway CPU {cpu:.1f} s = {cpu / max(polls, 1) * 1e6:.0f} us per poll"
          " (whole run, start included)")
    print("  seconds  polls  VmRSS_kB")
    step = max(1, len(samples) // 12)
    for s in samples[::step] + ([samples[-1]] if (len(samples) - 1) % step else []):
        print(f"  {s[0]:7.0f}  {s[1]:6d}  {s[2]:8d}")
    after = [s for s in samples if s[1] >= 10000]
    if after:
        print(f"  VmRSS from 10 000 polls to the end: min {min(s[2] for s in after)} kB, max {max(s[2] for s in after)} kB")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--lines", type=int)
    ap.add_argument("--modules", type=int, default=4)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--fast", action="store_true")
    ap.add_argument("--polls", type=int, default=100000)
    ap.add_argument("--limit", type=float, default=900, help="fast mode: stop after this many seconds at most")
    ap.add_argument("--no-mqtt", action="store_true", help="line mode: the gateway without [mqtt], for the CPU its lines take")
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder (logs)")
    args = ap.parse_args()
    if args.lines is None:
        args.lines = 16 if args.fast else 4
    bin_dir = os.path.join(args.build, "bin")
    tmp = tempfile.mkdtemp(prefix="gateway_bench.")
    try:
        total = args.lines * (1 if args.fast else args.modules)
        moddir = subprocess.run([os.path.join(bin_dir, "gateway_bench_files"), tmp, str(total)], check=True, capture_output=True,
                                text=True).stdout.strip()
        (fast_mode if args.fast else line_mode)(args, tmp, bin_dir, moddir)
    finally:
        stop_all()
        if args.keep:
            print(f"  logs in {tmp}")
        else:
            subprocess.run(["rm", "-rf", tmp])


if __name__ == "__main__":
    main()
