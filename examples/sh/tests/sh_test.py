#!/usr/bin/env python3
# Plays examples/sh/sh.py with the built program, headless, in a temporary folder, and
# checks what it draws against what the scene's numbers say:
#
#     python3 sh_test.py build/App/corvane particles|sphere
#
# particles: 100 separate white quads of one size. sphere: the pixel facing the camera has
# the exit radiance of the coefficients the script printed, evaluated here with the order-3
# basis written out, and equals the lights' own sum there; the picture is symmetric left to
# right, as the lights are.
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.dirname(HERE)
WIDTH, HEIGHT = 320, 240


class Failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


def play(program, folder, part):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY",)}
    env.update(LIBGL_ALWAYS_SOFTWARE="1", EGL_PLATFORM="surfaceless", SH_PART=part)
    run = subprocess.run([program, os.path.join(folder, "sh.py")], cwd=folder, env=env, capture_output=True,
                         text=True, timeout=240)
    check(run.returncode == 0, f"exit code {run.returncode}\n{run.stdout}{run.stderr}")
    check(run.stdout.splitlines() == [f"sh: {part} {WIDTH}x{HEIGHT}"], f"output {run.stdout!r}")
    frame = np.fromfile(os.path.join(folder, "frame.rgb"), np.uint8)
    check(frame.size == WIDTH * HEIGHT * 3, f"frame of {frame.size} bytes")
    return frame.reshape(HEIGHT, WIDTH, 3).astype(np.int32)


def components(mask):
    """The 4-connected components of a boolean image, as lists of (y, x)."""
    seen = np.zeros_like(mask)
    found = []
    for y, x in zip(*np.nonzero(mask)):
        if seen[y, x]:
            continue
        stack, pixels = [(y, x)], []
        seen[y, x] = True
        while stack:
            cy, cx = stack.pop()
            pixels.append((cy, cx))
            for ny, nx in ((cy + 1, cx), (cy - 1, cx), (cy, cx + 1), (cy, cx - 1)):
                if 0 <= ny < mask.shape[0] and 0 <= nx < mask.shape[1] and mask[ny, nx] and not seen[ny, nx]:
                    seen[ny, nx] = True
                    stack.append((ny, nx))
        found.append(pixels)
    return found


def particles(program, folder):
    frame = play(program, folder, "particles")
    lit = frame.sum(axis=2) > 0
    quads = components(lit)
    check(len(quads) == 100, f"{len(quads)} quads, not 100")
    sizes = {len(q) for q in quads}
    check(len(sizes) == 1, f"quads of {sorted(sizes)} pixels")
    check((frame[lit] == 255).all(), "a quad pixel is not white")
    # Each quad is a filled rectangle.
    for q in quads:
        ys, xs = zip(*q)
        check((max(ys) - min(ys) + 1) * (max(xs) - min(xs) + 1) == len(q), "a quad is not a rectangle")


# The order-3 basis (Condon-Shortley phase) and the cosine lobe's factors over pi.
def basis9(n):
    x, y, z = n
    return np.array([0.282094791773878, -0.488602511902920 * y, 0.488602511902920 * z,
                     -0.488602511902920 * x, 1.092548430592079 * x * y, -1.092548430592079 * y * z,
                     0.315391565252520 * (3 * z * z - 1), -1.092548430592079 * x * z,
                     0.546274215296040 * (x * x - y * y)])


LOBE = np.array([1.0] + [2.0 / 3.0] * 3 + [0.25] * 5)


def sphere(program, folder):
    frame = play(program, folder, "sphere")
    with open(os.path.join(folder, "coefficients.txt")) as f:
        c = np.array([float(v) for v in f.read().split()])
    check(c.size == 27, f"{c.size} coefficients")
    c = c.reshape(9, 3)  # interleaved red, green, blue
    facing = (0.0, 0.0, -1.0)  # the normal the camera at -z sees at the centre
    exit_radiance = (LOBE[:, None] * c * basis9(facing)[:, None]).sum(axis=0)
    # The directional light (0.5, 0.3, 0.1) from the camera gives itself; the hemisphere's
    # mean lights a surface across its axis.
    lights = np.array([0.5, 0.3, 0.1]) + 0.5 * (np.array([0.2, 0.2, 0.3]) + np.array([0.05, 0.1, 0.0]))
    check(np.allclose(exit_radiance, lights, atol=2e-3), f"coefficients give {exit_radiance}, lights {lights}")
    centre = frame[HEIGHT // 2, WIDTH // 2]
    check(np.abs(centre - exit_radiance * 255).max() <= 3, f"centre pixel {centre}, expected {exit_radiance * 255}")
    mirrored = frame[:, ::-1]
    # One column off at most: the pixel centres of an even width mirror onto each other.
    check(np.abs(frame[:, 1:] - mirrored[:, :-1]).max() <= 3, "the picture is not symmetric left to right")


CASES = {"particles": particles, "sphere": sphere}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        raise SystemExit(f"usage: sh_test.py PROGRAM {{{'|'.join(CASES)}}}")
    program = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="corvane-sh-")
    try:
        for name in ("sh.py", "particles.fx", "sh_lit.fx"):
            shutil.copy(os.path.join(EXAMPLE, name), folder)
        CASES[sys.argv[2]](program, folder)
    except Failure as failure:
        print(f"FAIL {sys.argv[2]}: {failure}")
        raise SystemExit(1)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"ok {sys.argv[2]}")


if __name__ == "__main__":
    main()
