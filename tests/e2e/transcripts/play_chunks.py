#!/usr/bin/env python3
"""RIFF-WAVE helpers of the play transcripts.

  play_chunks.py splice IN OUT [--info ARTIST TITLE] [--bare] [--fact] [--extra ID]
      OUT is IN with a fact chunk, a LIST/INFO chunk (IART, INAM) or any other
      chunk put between "fmt " and "data". The texts end in a NUL unless --bare.
  play_chunks.py compare SOURCE CAPTURE
      Exit status 0 when the capture of --audio holds SOURCE: the same number of
      frames within one per second, and a signal-to-noise ratio of at least 45 dB
      (40 dB for an 8-bit source) on each channel after aligning the two.
  play_chunks.py tones CAPTURE HZ:SECONDS...
      Exit status 0 when the capture holds one tone per argument, in order, each
      of its pitch within 1 % and its length within 20 ms.
"""
import math
import struct
import sys
import wave


def chunks(data):
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit("not a RIFF-WAVE file")
    at, out = 12, []
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        out.append((cid, data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return out


def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def splice(args):
    src, dst, rest = args[0], args[1], args[2:]
    extra = b""
    bare = "--bare" in rest
    if "--fact" in rest:
        extra += chunk(b"fact", struct.pack("<I", 0))
    if "--info" in rest:
        i = rest.index("--info")
        end = b"" if bare else b"\0"
        tags = chunk(b"IART", rest[i + 1].encode() + end) + chunk(b"INAM", rest[i + 2].encode() + end)
        extra += chunk(b"LIST", b"INFO" + tags)
    if "--extra" in rest:
        extra += chunk(rest[rest.index("--extra") + 1].encode().ljust(4)[:4], b"\0" * 12)
    body = b""
    for cid, data in chunks(open(src, "rb").read()):
        body += chunk(cid, data)
        if cid == b"fmt ":
            body += extra
    open(dst, "wb").write(b"RIFF" + struct.pack("<I", len(body) + 4) + b"WAVE" + body)


def levels(path):
    """Frames of a PCM file as lists of 16-bit levels per channel, the sample width and the rate."""
    with wave.open(path, "rb") as w:
        n, ch, width, rate = w.getnframes(), w.getnchannels(), w.getsampwidth(), w.getframerate()
        raw = w.readframes(n)
    if width == 1:
        vals = [(b - 128) * 256 for b in raw]
    else:
        vals = list(struct.unpack("<%dh" % (len(raw) // 2), raw))
    return [vals[c::ch][:n] for c in range(ch)], width, rate


def frame_rate(rate):
    """The board's frame clock for a file of this rate: 25 MHz over a whole divisor."""
    return 25e6 / int(25e6 // rate)


def heard(src, frames, cap_rate, lag, k):
    """Capture sample k as the capture makes it from SOURCE frames that start at
    frame lag: the frames interpolated linearly to the capture's sample times."""
    x = k * frames / cap_rate - lag
    i = int(math.floor(x))
    if i < 0 or i + 1 >= len(src):
        return None
    return src[i] + (src[i + 1] - src[i]) * (x - i)


def capture_times(frames, cap_rate, count):
    """The first term of heard()'s x for capture samples 0..count-1, computed once."""
    return [k * frames / cap_rate for k in range(count)]


def heard_all(src, times, lag):
    """heard() of every capture sample, given capture_times()."""
    floor, last, out = math.floor, len(src) - 1, []
    for t in times:
        x = t - lag
        i = int(floor(x))
        if i < 0 or i >= last:
            out.append(None)
        else:
            a = src[i]
            out.append(a + (src[i + 1] - a) * (x - i))
    return out


def align(src, got, times, frames, cap_rate, max_lag, window=2048):
    """The lead-in in frames that makes the capture fit SOURCE best."""
    # heard() written out, with the same arithmetic: this loop is most of the script's time
    best, best_err = 0, float("inf")
    floor, last = math.floor, len(src) - 1
    for lag in range(max_lag):
        k0 = math.ceil(lag * cap_rate / frames)
        if k0 + window > len(got):
            break
        err = 0
        for k in range(k0, k0 + window):
            x = times[k] - lag
            i = int(floor(x))
            if i < 0 or i >= last:
                err += abs(got[k] - heard(src, frames, cap_rate, lag, k))
            else:
                a = src[i]
                err += abs(got[k] - (a + (src[i + 1] - a) * (x - i)))
            if err >= best_err:
                break
        if err < best_err:
            best, best_err = lag, err
    return best


def snr_db(src, got):
    mean = sum(g - s for s, g in zip(src, got)) / len(src)
    sig = sum(s * s for s in src)
    noise = sum((g - s - mean) ** 2 for s, g in zip(src, got))
    return float("inf") if noise == 0 else 10 * math.log10(sig / noise)


def compare(args):
    (src, width, rate), (cap, _, cap_rate) = levels(args[0]), levels(args[1])
    frames = frame_rate(rate)
    n = len(src[0])
    times = capture_times(frames, cap_rate, max(len(cap[0]), len(cap[1])))
    lag = align(src[0], cap[0], times, frames, cap_rate, 8000)
    ok = True
    for c in range(2):
        s = src[c if len(src) > 1 else 0]
        if c > 0 and align(s, cap[c], times, frames, cap_rate, 8000) != lag:  # channel 0 gave lag
            print("channel %d starts elsewhere" % c)
            ok = False
        pairs = [(e, g) for e, g in zip(heard_all(s, times[:len(cap[c])], lag), cap[c]) if e is not None]
        db = snr_db([e for e, _ in pairs], [g for _, g in pairs])
        bound = 40 if width == 1 else 45
        print("channel %d: %.1f dB (at least %d)" % (c, db, bound))
        ok = ok and db >= bound
    played = len(cap[0]) * frames / cap_rate - lag
    seconds = max(1, math.ceil(n / rate))
    print("frames: %.0f of %d, lead-in %d" % (played, n, lag))
    ok = ok and abs(played - n) <= seconds + 1  # the last frame sounds only until the stop
    return 0 if ok else 1


def tones(args):
    (cap, _, rate) = levels(args[0])
    left = cap[0]
    wanted = [tuple(float(x) for x in a.split(":")) for a in args[1:]]
    # upward zero crossings, between samples; each period is put to the tone it is
    # within 5 % of, and runs of one tone of at least ten periods are the parts heard
    ups = [i + u / (u - v) for i, (u, v) in enumerate(zip(left, left[1:])) if u < 0 <= v]
    runs = []
    for a, b in zip(ups, ups[1:]):
        hz = rate / (b - a)
        tone = next((k for k, (w, _) in enumerate(wanted) if abs(hz - w) <= w / 20), None)
        if runs and runs[-1][0] == tone:
            runs[-1][2] = b
            runs[-1][3] += 1
        else:
            runs.append([tone, a, b, 1])
    runs = [r for r in runs if r[0] is not None and r[3] >= 10]
    ok = [r[0] for r in runs] == list(range(len(wanted)))
    print("parts heard: %s, wanted %d" % ([r[0] for r in runs], len(wanted)))
    for tone, a, b, periods in runs:
        hz, secs = wanted[tone]
        pitch = periods * rate / (b - a)
        length = (b - a) / rate + 1 / pitch
        print("%.2f Hz for %.4f s (wanted %.1f Hz for %.3f s)" % (pitch, length, hz, secs))
        ok = ok and abs(pitch - hz) <= hz / 100 and abs(length - secs) <= 0.02
    return 0 if ok else 1


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "splice":
        splice(sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        sys.exit(compare(sys.argv[2:]))
    elif len(sys.argv) >= 4 and sys.argv[1] == "tones":
        sys.exit(tones(sys.argv[2:]))
    else:
        sys.exit(__doc__)
