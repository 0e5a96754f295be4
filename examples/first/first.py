# The first demo of docs/scripting.md: a turning box and a sphere under a camera.
#
#     build/App/corvane examples/first/first.py
#
# In a window it plays until the window is closed. DEMO_FRAMES=N (what a headless run
# wants) saves frame N as "frame.tga" in the current folder and ends the program.
import os

import event
import gr

WIDTH, HEIGHT = 480, 270
frames = int(os.environ.get("DEMO_FRAMES", "0"))

# The device: the window (or the headless surface) everything is drawn into.
device = gr.Device()
device.setMetric(gr.METRIC_SIZE_X, WIDTH)
device.setMetric(gr.METRIC_SIZE_Y, HEIGHT)
device.setMode(gr.MODE_WINDOWED)
device.setTitle("First demo")

# The material, compiled from the effect file beside this script (the program runs in the
# script's folder), without textures; compiling writes "first.cmat2" beside it.
material = gr.Material("first.fx", ())

# An area holds what one camera sees; a model is drawn once it is in an area.
area = gr.Area()
box = gr.buildBox((-1, -1, -1), (1, 1, 1), material)
box.setArea(area)
box.setMaterialConstant("tint", (1.0, 0.55, 0.2, 1.0))
sphere = gr.buildSphere((0, 0, 0), 0.8, 24, 12, material)
sphere.setArea(area)
sphere.setMaterialConstant("tint", (0.3, 0.6, 1.0, 1.0))
sphere.setTransform(0, (3, 0, 0), (0, 0, 0), 1.0)

# The camera stays more than 12.2 units from everything it should draw.
camera = gr.Camera()
camera.setArea(area)
camera.lookAt((1.5, 6, -16), (1.5, 0, 0), (0, 1, 0))

frame = 0
t = 0.0


def advance(seconds):
    """Called once a frame with the seconds since the previous one."""
    global frame, t
    frame += 1
    # A headless run takes each frame as a 60th of a second, so that its frame N shows the
    # same picture however fast the machine draws.
    t = frame / 60.0 if frames else t + seconds
    box.setTransform(0, (0, 0, 0), (0.5 * t, t, 0), 1.0)
    device.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, (0.1, 0.1, 0.15, 1.0))
    device.renderFromCamera(camera)
    if frame == frames:
        device.readColorBuffer(gr.FORMAT_RGB_888, WIDTH, HEIGHT).save("frame.tga")
        print(f"first: frame {frame} saved as frame.tga")
        raise SystemExit(0)
    device.present()


event.register(event.ADVANCE, advance)
