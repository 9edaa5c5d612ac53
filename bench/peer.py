#!/usr/bin/python3
"""The script a technician would write instead of the tool: pyusb (Debian's python3-usb),
making the same USB exchanges as one qmr-labeler run. The benchmark times it side by side with
the tool against the same emulated labeler.

    peer.py VID:PID STEP...   (steps as for qmr-bench-reference: flush, write HEX, gather,
                               control-out TYPE REQ, sleep MS, poll MS)
"""
import sys
import time

import usb.core
import usb.util

SILENCE_MS = 100
WRITE_TIMEOUT_MS = 2000
ANSWER_SIZE = 64
BUSY = 0x10
OUT, IN = 0x02, 0x82


def read(dev, size):
    try:
        return bytes(dev.read(IN, size, SILENCE_MS))
    except usb.core.USBTimeoutError:
        return b""


def flush(dev):
    while read(dev, 1):
        pass


def gather(dev):
    # The tool's rule: at least two reads, then on while data keeps coming.
    answer, reads = b"", 0
    while len(answer) < ANSWER_SIZE:
        piece = read(dev, ANSWER_SIZE - len(answer))
        answer += piece
        reads += 1
        if reads >= 2 and not piece:
            break
    return answer


def poll(dev, pause_ms):
    while True:
        time.sleep(pause_ms / 1000)
        status = dev.ctrl_transfer(0xC1, 1, 0, 0, 1, WRITE_TIMEOUT_MS)
        if not status or not status[0] & BUSY:
            return


def main(argv):
    vendor, product = (int(part, 16) for part in argv[1].split(":"))
    dev = usb.core.find(idVendor=vendor, idProduct=product)
    if dev is None:
        sys.exit(f"{argv[1]} not found")
    if dev.is_kernel_driver_active(0):
        dev.detach_kernel_driver(0)
    usb.util.claim_interface(dev, 0)
    steps = iter(argv[2:])
    for step in steps:
        if step == "flush":
            flush(dev)
        elif step == "gather":
            gather(dev)
        elif step == "write":
            dev.write(OUT, bytes.fromhex(next(steps)), WRITE_TIMEOUT_MS)
        elif step == "control-out":
            request_type, request = int(next(steps), 16), int(next(steps), 16)
            dev.ctrl_transfer(request_type, request, 0, 0, None, WRITE_TIMEOUT_MS)
        elif step == "sleep":
            time.sleep(int(next(steps)) / 1000)
        elif step == "poll":
            poll(dev, int(next(steps)))
        else:
            sys.exit(f"unknown step {step}")
    usb.util.release_interface(dev, 0)
    usb.util.dispose_resources(dev)


if __name__ == "__main__":
    main(sys.argv)
