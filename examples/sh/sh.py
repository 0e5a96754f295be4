from core import *
# Particle quads and a sphere lit by spherical harmonics, drawn and read back:
#
#     SH_PART=particles|sphere build/App/corvane examples/sh/sh.py
#
# "particles": a particle field of 10 x 10 quads facing the camera (particles.fx).
# "sphere": a sphere lit by an SH environment (sh_lit.fx) of one directional light from the
# camera and a hemisphere light from above; the coefficients go to "coefficients.txt".
# The second frame's pixels go to "frame.rgb" (rows top first, 3 bytes a pixel). Files are
# written beside this script, which is the current folder of the program.
import os
import struct
import sys

import event
import gr
import particleField
import sh

WIDTH, HEIGHT = 320, 240
part = os.environ.get("SH_PART", "particles")

device = gr.Device()
device.setMetric(gr.METRIC_SIZE_X, WIDTH)
device.setMetric(gr.METRIC_SIZE_Y, HEIGHT)
device.setMode(gr.MODE_WINDOWED)

area = gr.Area()
camera = gr.Camera()
camera.setArea(area)
camera.lookAt((0, 0, -100), (0, 0, 0), (0, 1, 0))  # the near plane is 10 away

if part == "particles":
    material = gr.Material("particles.fx", ())
    field = particleField.ParticleField()
    for i in range(10):
        for j in range(10):
            field.add((10 * i - 45, 8 * j - 36, 0), (0.025, 0.025), (1, 1, 1, 1))
    field.update()
    model = field.createModel(material)
else:
    material = gr.Material("sh_lit.fx", ())
    model = gr.buildSphere((0, 0, 0), 40.0, 48, 48, material)
    light = sh.Sh(3)
    light.addDirectionalLight((0, 0, -1), (0.5, 0.3, 0.1))
    light.addHemisphericalLight((0, 1, 0), (0.2, 0.2, 0.3), (0.05, 0.1, 0.0))
    light.apply(model)
    with open("coefficients.txt", "w") as f:
        f.write(" ".join(repr(c) for c in light.get()))
model.setArea(area)

frame = [0]


def advance(seconds):
    frame[0] += 1
    device.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0xFF000000)
    device.renderFromCamera(camera)
    if frame[0] == 2:
        shot = device.readColorBuffer(gr.FORMAT_RGB_888, WIDTH, HEIGHT)
        with open("frame.rgb", "wb") as f:
            for y in range(HEIGHT):
                f.write(b"".join(struct.pack(">I", shot.getPixel(x, y))[1:] for x in range(WIDTH)))
        print(f"sh: {part} {WIDTH}x{HEIGHT}")
        raise SystemExit(0)
    device.present()


event.register(event.ADVANCE, advance)
