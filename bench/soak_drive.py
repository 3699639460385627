#!/usr/bin/env python3
"""Feeds talvor-shell a long stream of game messages on stdin and watches it.

Run by bench/soak.sh, which starts the sandbox and writes the bundle. This
script starts `talvor-shell --game -`, sends the messages (every route of the
dispatcher, with malformed texts mixed in), and keeps at most --window of
them ahead of the shell (it counts the "method:" line the dispatcher logs for
every message it takes), so the shell's own input buffer stays small and the
memory figures are the app's. It also sends no more than --rate messages a
second, a pace at which the SDK's requests do not pile up in the transport
(talvor-sandbox answers a kept-alive connection's request some 40 ms late,
so eight connections carry about 200 requests a second). It reads VmHWM and VmRSS from
/proc/<pid>/status as the messages go through, checks that the shell still
answers at the end, closes stdin and waits for the exit status.

Pass: exit status 0, an answer to the final probe, and a peak resident size
(VmHWM) that grows by less than --max-growth-kib after the first
--baseline messages. Prints the figures; exits 1 when a check fails.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import threading
import time

ROUTES = [
    "goLogin", "goLogout", "goSwitchUser", "restart", "copyToClipBoard", "getChannelName",
    "onFinallyExitGame", "goPurchase", "goPaySubs", "exchangeCode", "showTool", "invokeLog",
    "executeCommand", "runRuntime", "exitGameDialog", "openURL", "ploading", "saveArea",
]


def well_formed(n, rng):
    """One message of every route in turn, with varied members."""
    method = ROUTES[n % len(ROUTES)]
    message = {"method": method}
    if method == "goPurchase":
        message.update({
            "itemPrice": rng.choice([6, "6", "0.99", "abc", 648]),
            "itemName": rng.choice(["60 Gems", "\\u4E2D\\u6587", "plain"]),
            "orderId": "ORD-%d" % n,
            "name": rng.choice(["勇者", "\\u52c7\\u8005", "hero"]),
            "level": rng.choice(["12", "12abc", 99, "-3"]),
            "playerId": "1234567",
            "serverId": rng.choice(["3", 3, "x"]),
            "serverName": "S3 风云",
            "reserved": rng.choice(["a+b%20c", "%zz", "", "plain"]),
            "uuid": "u-%d" % n,
            "itemId": "gems60",
            "itemSDKId": "sku.gems60",
        })
    elif method == "invokeLog":
        message.update({
            "type": rng.choice(["CreateRole", "PlayerLevelUp", "EnterMain", "SelectServer",
                                "ExitGame", "createrole", 7]),
            "roleId": rng.choice([1234567, "1234567"]),
            "playerName": "勇者",
            "level": rng.randint(1, 200),
            "serverId": 3,
            "serverName": "S3",
            "vipLevel": rng.randint(0, 15),
            "partyName": "party",
        })
    elif method == "executeCommand":
        message["params"] = {"type": rng.choice(["openGmShop", "openResourceStore",
                                                 "openSuperDiscount", "unknown", 3])}
    elif method == "copyToClipBoard":
        message["str"] = rng.choice(["code-%d" % n, "", 42])
    elif method == "openURL":
        message["url"] = "https://www.talvor.example/news/%d" % (n % 97)
    elif method == "goPaySubs":
        message["action"] = rng.choice(["sub", 1, None])
    return json.dumps(message, ensure_ascii=False).encode()


def malformed(n, rng):
    """Texts the dispatcher must take without harm (each still logs one
    "method:" line). None starts with the player's "#", "@" or "!"."""
    kinds = [
        b"not json at all",
        b"{\"method\":",
        b"[\"goLogin\"]",
        b"42",
        b"\"goLogin\"",
        b"null",
        b"{}",
        b"{\"method\":null}",
        b"{\"method\":7}",
        b"{\"method\":[\"goLogin\"]}",
        b"{\"method\":\"GoLogin\"}",
        b"{\"method\":\"goPurchase\",\"itemPrice\":{\"a\":[1,2,{\"b\":null}]}}",
        b"{\"method\":\"invokeLog\",\"type\":\"CreateRole\",\"roleId\":1e308,\"level\":-1e308}",
        b"{\"method\":\"\xff\xfe\"}",
        b"\xc3\x28\xa0\xa1{\"method\":\"saveArea\"}",
        b"{\"method\":\"saveArea\"" + b",\"pad\":\"" + b"x" * rng.randint(1000, 20000) + b"\"}",
        b"[" * 200 + b"]" * 200,
        b"{\"method\":\"exchangeCode\",\"a\":" + b"[" * 100 + b"]" * 100 + b"}",
        b"{\"method\":\"goPurchase\",\"name\":\"\\\\u12\",\"reserved\":\"%\"}",
    ]
    return kinds[n % len(kinds)]


def status_kib(pid):
    """VmHWM and VmRSS of the process, in KiB."""
    figures = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                figures[key] = int(value.split()[0])
    return figures.get("VmHWM", 0), figures.get("VmRSS", 0)


class Counter:
    def __init__(self):
        self.lock = threading.Condition()
        self.processed = 0
        self.replies = 0
        self.last_reply_line = ""
        self.starts = 0  # callJSStart lines (saveArea's answer)

    def wait_until(self, predicate, seconds):
        deadline = time.monotonic() + seconds
        with self.lock:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)
            return True


def read_stderr(stream, counter, tail):
    # The dispatcher logs "method:<method>" once per message it takes;
    # "executeCommand" then logs "method:<sub-command>" of its own.
    sub_command_next = False
    for raw in stream:
        if raw.startswith(b"method:"):
            if sub_command_next:
                sub_command_next = False
            else:
                sub_command_next = raw.rstrip(b"\n") == b"method:executeCommand"
                with counter.lock:
                    counter.processed += 1
                    counter.lock.notify_all()
        tail.append(raw)
        if len(tail) > 40:
            del tail[:-40]


def read_stdout(stream, counter):
    for raw in stream:
        with counter.lock:
            counter.replies += 1
            if raw.startswith(b"callJSStart"):
                counter.starts += 1
            counter.last_reply_line = raw.decode("utf-8", "replace").strip()
            counter.lock.notify_all()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--baseline", type=int, default=10000)
    parser.add_argument("--window", type=int, default=200)
    parser.add_argument("--rate", type=float, default=400,
                        help="messages a second at most (0: as fast as the shell takes them)")
    parser.add_argument("--malformed-every", type=int, default=7)
    parser.add_argument("--max-growth-kib", type=int, default=1024)
    parser.add_argument("--seed", type=int, default=20181113)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    shell = subprocess.Popen(
        [args.shell, "--bundle", args.bundle, "--data-dir", args.data_dir, "--game", "-",
         "--linger", "1"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    counter = Counter()
    tail = []
    threading.Thread(target=read_stderr, args=(shell.stderr, counter, tail), daemon=True).start()
    threading.Thread(target=read_stdout, args=(shell.stdout, counter), daemon=True).start()

    samples = []  # (messages taken, VmHWM KiB, VmRSS KiB, replies so far)
    replies_per_block = []
    block_replies = 0
    failures = []
    started = time.monotonic()
    next_sample = 0
    try:
        for n in range(args.messages):
            if args.rate > 0:
                due = started + n / args.rate
                delay = due - time.monotonic()
                if delay > 0:
                    shell.stdin.flush()
                    time.sleep(delay)
            text = malformed(n, rng) if n % args.malformed_every == 3 else well_formed(n, rng)
            if not counter.wait_until(lambda: n - counter.processed < args.window, 60):
                failures.append("the shell took no message for 60 s (at message %d)" % n)
                break
            shell.stdin.write(text + b"\n")
            if n % 50 == 0:
                shell.stdin.flush()
            if counter.processed >= next_sample:
                with counter.lock:
                    taken, replies = counter.processed, counter.replies
                hwm, rss = status_kib(shell.pid)
                samples.append((taken, hwm, rss, replies))
                replies_per_block.append(replies - block_replies)
                block_replies = replies
                next_sample += args.baseline
        shell.stdin.flush()
        if not failures and not counter.wait_until(lambda: counter.processed >= args.messages, 60):
            failures.append("only %d of %d messages were taken" % (counter.processed, args.messages))

        # Still answering: one more safe-area message gets its answer.
        starts = counter.starts
        shell.stdin.write(b'{"method":"saveArea"}\n')
        shell.stdin.flush()
        if not counter.wait_until(lambda: counter.starts > starts, 10):
            failures.append("no answer to the final saveArea")
        hwm, rss = status_kib(shell.pid)
        samples.append((counter.processed, hwm, rss, counter.replies))
        shell.stdin.close()
        status = shell.wait(timeout=60)
    except subprocess.TimeoutExpired:
        shell.kill()
        status = shell.wait()
        failures.append("the shell did not exit within 60 s of the end of its input")
    except BrokenPipeError:
        status = shell.wait()
        failures.append("the shell closed its input early")
    elapsed = time.monotonic() - started

    print("soak: %d messages (every %dth malformed) in %.1f s, %d replies, exit status %d"
          % (counter.processed, args.malformed_every, elapsed, counter.replies, status))
    print("  %10s %10s %10s %10s" % ("messages", "VmHWM KiB", "VmRSS KiB", "replies"))
    for taken, hwm, rss, replies in samples:
        print("  %10d %10d %10d %10d" % (taken, hwm, rss, replies))
    baseline = next((s for s in samples if s[0] >= args.baseline), None)
    growth = None
    if baseline:
        growth = samples[-1][1] - baseline[1]
        print("  peak resident growth after the first %d messages: %d KiB (limit %d KiB)"
              % (args.baseline, growth, args.max_growth_kib))
        if growth >= args.max_growth_kib:
            failures.append("peak resident memory grew by %d KiB" % growth)
    else:
        failures.append("never reached %d messages" % args.baseline)
    silent = [i for i, r in enumerate(replies_per_block[1:], 1) if r == 0]
    if silent:
        failures.append("no reply in blocks %s" % silent)
    if status != 0:
        failures.append("exit status %d" % status)
    for failure in failures:
        print("  FAILED: " + failure)
    if failures:
        print("  last stderr lines:")
        for raw in tail[-10:]:
            print("    " + raw.decode("utf-8", "replace").rstrip()[:200])
    print("  soak: " + ("FAILED" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
