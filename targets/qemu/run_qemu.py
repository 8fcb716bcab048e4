#!/usr/bin/env python3
"""Runs the kernel test image on QEMU's mps2-an505 board and judges one scenario.

The "kernel" scenario passes when the image ends the run with exit status 0
and its closing line. The crash scenarios end in the crash report, after which
the device halts for good: a run is stopped once the report's last line has
arrived, and the report must hold the expected lines (and none of the
forbidden ones). Virtual time follows the instruction count, so timings do not
depend on the host's load.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import threading
import time

HALT_LINE = b"System halted. Connect debugger for more info\r\n\x1b[0m\r\n"
RUN_LIMIT_S = 45

# Expected and forbidden report texts per crash scenario.
CRASH_SCENARIOS = {
    "hardfault": {
        "expect": [b"[CRASH][ISR HardFault] HardFault\r\n\tr0 : "],
        "forbid": [b"stack watermark", b"Bus fault"],
    },
    "busfault": {
        "expect": [
            b"\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0x60000000\r\n\x1b[0m\r\n",
            b"[CRASH][ISR BusFault] BusFault\r\n",
        ],
        "forbid": [b"stack watermark", b"NULL pointer"],
    },
    "null": {
        "expect": [
            b"\r\n\x1b[0;31mMem fault:\r\n - data access violation\r\n -- at 0x4\r\n"
            b" -- NULL pointer dereference\x1b[0m\r\n",
            b"[CRASH][ISR MemMgmt] MemManage\r\n",
        ],
        "forbid": [b"stack watermark"],
    },
    "check": {
        "expect": [
            b"[CRASH][KernelTest] kelo_check failed"
            + b"".join(b"\r\n\tr%d : %x" % (i, 0xA0 + i) for i in range(12))
            + b"\r\n\tlr : ",
            b"\r\n\tstack watermark: ",
        ],
        "forbid": [],
    },
    "stack_guard": {
        "expect": [
            b"\r\n\x1b[0;31mMem fault:\r\n",
            b" - data access violation\r\n -- at 0x",
            b"\r\n -- MPU fault, possibly stack overflow\x1b[0m\r\n",
            b"[CRASH][ISR MemMgmt] MemManage\r\n",
            b"StackHog: fault inside its stack guard\r\n",
            b"StackHog: memory below the stack unchanged\r\n",
        ],
        "forbid": [b"Bus fault", b"HardFault"],
    },
    "stack_limit": {
        "expect": [
            b"\r\n\x1b[0;31mUsage fault\r\n - stack overflow\r\n\x1b[0m",
            b"[CRASH][ISR UsageFault] UsageFault\r\n",
            b"StackHog: memory below the stack unchanged\r\n",
        ],
        "forbid": [b"Mem fault", b"Bus fault", b"HardFault"],
    },
}
CRASH_COMMON = [
    b"\r\n\t     heap total: ",
    b"\r\n\t      heap free: ",
    b"\r\n\t heap watermark: ",
    HALT_LINE,
]
KERNEL_DONE = re.compile(rb"kernel tests done: (\d+) failed")


def find_qemu(given):
    if given and os.path.isfile(given) and os.access(given, os.X_OK):
        return given
    return shutil.which("qemu-system-arm")


def run(qemu, image, scenario):
    command = [
        qemu, "-machine", "mps2-an505", "-display", "none", "-monitor", "none",
        "-serial", "stdio", "-no-reboot", "-icount", "shift=5,sleep=off",
        "-semihosting-config", "enable=on,target=native,arg=qemu_kernel_test,arg=" + scenario,
        "-kernel", image,
    ]
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    output = bytearray()
    halted = threading.Event()

    def read():
        while True:
            chunk = process.stdout.read1(4096)
            if not chunk:
                return
            output.extend(chunk)
            if HALT_LINE in output:
                halted.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    deadline = time.monotonic() + RUN_LIMIT_S
    timed_out = False
    while process.poll() is None:
        if halted.is_set():
            # Anything the halted device still wrote would follow at once.
            time.sleep(0.2)
            process.kill()
            break
        if time.monotonic() > deadline:
            timed_out = True
            process.kill()
            break
        time.sleep(0.02)
    status = process.wait()
    reader.join(timeout=2)
    return status, bytes(output), timed_out, halted.is_set()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--qemu", default="")
    parser.add_argument("--image", required=True)
    parser.add_argument("--scenario", required=True, choices=["kernel"] + sorted(CRASH_SCENARIOS))
    args = parser.parse_args()

    qemu = find_qemu(args.qemu)
    if qemu is None:
        print("qemu-system-arm is missing: scripts/setup installs it (Debian package qemu-system-arm)")
        return 1
    if not os.path.isfile(args.image):
        print(f"{args.image} was not built: the host build makes it with arm-none-eabi-gcc, "
              "which scripts/setup installs (Debian package gcc-arm-none-eabi)")
        return 1

    crash = CRASH_SCENARIOS.get(args.scenario)
    started = time.monotonic()
    status, output, timed_out, halted = run(qemu, args.image, args.scenario)
    sys.stdout.write(output.decode("utf-8", "replace"))
    print(f"\n-- qemu: scenario {args.scenario}, exit status {status}, {time.monotonic() - started:.1f} s")

    problems = []
    if timed_out:
        problems.append(f"no end within {RUN_LIMIT_S} s")
    if crash is None:
        done = KERNEL_DONE.search(output)
        if halted:
            problems.append("crashed")
        elif status != 0:
            problems.append(f"exit status {status}")
        if not done or done.group(1) != b"0":
            problems.append("no closing line with 0 failures")
    else:
        if not halted:
            problems.append("the crash report did not end in the halt")
        for text in crash["expect"] + CRASH_COMMON:
            if text not in output:
                problems.append(f"missing {text!r}")
        for text in crash["forbid"]:
            if text in output:
                problems.append(f"unexpected {text!r}")
        if output.count(b"[CRASH]") != 1:
            problems.append(f"{output.count(b'[CRASH]')} crash reports instead of one")
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
