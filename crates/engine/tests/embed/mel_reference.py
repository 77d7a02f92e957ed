"""Mel frames of raw f32 samples at 16 kHz, computed in float64 with numpy alone.

usage: mel_reference.py IN.f32 OUT.f32
"""
import sys

import numpy as np


def hz_to_mel(f):
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(f < min_log_hz, f / f_sp, min_log_mel + np.log(np.maximum(f, 1e-10) / min_log_hz) / logstep)


def mel_to_hz(m):
    f_sp = 200.0 / 3
    min_log_mel = 1000.0 / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(m < min_log_mel, f_sp * m, 1000.0 * np.exp(logstep * (m - min_log_mel)))


def filter_bank():
    mels = np.linspace(0.0, float(hz_to_mel(np.array(8000.0))), 98)
    hz = mel_to_hz(mels)
    fft_hz = np.arange(257) * 16000.0 / 512
    bank = np.zeros((96, 257))
    for b in range(96):
        lower, centre, upper = hz[b], hz[b + 1], hz[b + 2]
        rise = (fft_hz - lower) / (centre - lower)
        fall = (upper - fft_hz) / (upper - centre)
        bank[b] = np.maximum(0, np.minimum(rise, fall)) * 2.0 / (upper - lower)
    return bank


def main():
    x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
    n = len(x)
    frames = -(-n // 256) + 1
    padded = np.concatenate([np.zeros(256), x, np.zeros(512 + 256)])
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(512) / 511)
    bank = filter_bank()
    out = np.empty((frames, 96))
    for j in range(frames):
        frame = padded[256 * j : 256 * j + 512] * window
        power = np.abs(np.fft.rfft(frame)) ** 2
        out[j] = np.log10(1 + 10000 * (bank @ power))
    out.astype(np.float32).tofile(sys.argv[2])


if __name__ == "__main__":
    main()
