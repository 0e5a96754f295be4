from core import *
# A lit, textured scene made from generated assets: hills from an image, a textured
# sphere whose texture and material come back from a package, one directional light and
# an orbiting camera.
#
#     build/App/corvane examples/scene/scene.py
#
# With DEMO_FRAMES=N the scene advances 1/60 s a frame, and frame N is saved as TGA (DEMO_OUT,
# default "frame.tga"), reported in one line and ends the program. Files are written
# beside this script, which is the current folder of the program.
import os
import sys

import event
import gr
import image
import package

# The program runs a script as its main module, without its folder on the module path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import params  # noqa: E402


def fail(text):
    print(f"scene: {text}", file=sys.stderr)
    raise SystemExit(1)


def demo_frames():
    """The frame count of DEMO_FRAMES, or None when it is not set."""
    text = os.environ.get("DEMO_FRAMES")
    if text is None:
        return None
    if not (text.isascii() and text.isdigit()) or int(text) < 1:
        fail(f"DEMO_FRAMES must be a positive integer, not {text!r}")
    return int(text)


frames = demo_frames()
out = os.environ.get("DEMO_OUT", params.DEFAULT_OUT)
if frames is not None:
    if os.path.splitext(out)[1].lower() != ".tga":  # the image library picks the encoder by the name
        fail(f"DEMO_OUT {out!r} must name a .tga file")
    folder = os.path.dirname(out) or "."
    if os.path.isdir(out) or not os.path.isdir(folder) or not os.access(folder, os.W_OK):
        fail(f"DEMO_OUT {out!r} cannot be written")

# 1. The device.
device = gr.Device()
device.setMetric(gr.METRIC_SIZE_X, params.WIDTH)
device.setMetric(gr.METRIC_SIZE_Y, params.HEIGHT)
device.setMode(gr.MODE_WINDOWED)
device.setTitle("Corvane scene")


# 2. The images and the texture.
def make_image(size, pixel):
    made = image.create(gr.FORMAT_ARGB_8888, size, size)
    for y in range(size):
        for x in range(size):
            made.setPixel(x, y, pixel(x, y))
    return made


hills = make_image(params.HILLS_SIZE, params.hills)
pattern = make_image(params.TEXTURE_SIZE, params.pattern)
texture = gr.Texture(pattern)

# 3. The material, compiled from its source (which writes "lit.cmat2").
# A source that does not compile falls back to the "lit.cmat2" an earlier run left beside
# it; without one the material is plain magenta (the scene draws in magenta) and no
# compiled file is written.
material = gr.Material(params.MATERIAL_SOURCE, (texture,))
compiled = os.path.splitext(params.MATERIAL_SOURCE)[0] + ".cmat2"
have_compiled = os.path.isfile(compiled)
if not have_compiled:
    print(f"scene: {params.MATERIAL_SOURCE} did not compile; the scene is drawn in magenta", file=sys.stderr)

# 4. The texture image and the compiled material go into a package and come back from it.
assert pattern.save(params.TEXTURE_FILE), f"{params.TEXTURE_FILE} was not written"
assert package.create(params.PACKAGE), f"{params.PACKAGE} was not created"
package.addFile(params.TEXTURE_FILE)
if have_compiled:
    package.addFile(compiled)
package.close()
assert package.open(params.PACKAGE), f"{params.PACKAGE} does not open"
packed_texture = package.loadTexture(params.TEXTURE_FILE)
assert packed_texture is not None, f"{params.TEXTURE_FILE} is not in the package"
packed_material = material
if have_compiled:
    packed_material = package.loadMaterial(compiled, (packed_texture,))
    assert packed_material is not None, f"{compiled} is not in the package"
package.close()

# 5. The scene.
area = gr.Area()
field = gr.buildHeightField(hills, *params.FIELD_PIXEL, params.FIELD_CELLS, params.FIELD_STEP,
                            params.FIELD_TEX_SCALE, params.FIELD_HEIGHT_SCALE, *params.FIELD_ORIGIN, material)
field.setArea(area)
sphere = gr.buildSphere(params.SPHERE_CENTER, params.SPHERE_RADIUS, params.SPHERE_SLICES,
                        params.SPHERE_RINGS, packed_material)
sphere.setArea(area)
light = gr.Light(gr.LIGHT_DIRECTIONAL)
light.setDirection(params.LIGHT_DIRECTION)
light.setColor(params.LIGHT_COLOR, params.LIGHT_INTENSITY)
light.setAmbient(params.AMBIENT_COLOR, params.AMBIENT_INTENSITY)
camera = gr.Camera()
camera.setArea(area)

# 6. The frame loop.
clock = {"frame": 0, "time": 0.0}


def finish():
    """Saves the frame of DEMO_FRAMES, reports it and ends the program."""
    shot = device.readColorBuffer(gr.FORMAT_RGB_888, params.WIDTH, params.HEIGHT)
    if not shot.save(out):
        fail(f"DEMO_OUT {out!r} cannot be written")
    triangles = gr.perfGetCounter(gr.COUNTER_TRIANGLES, gr.PERIOD_IMMEDIATE)
    models = gr.perfGetCounter(gr.COUNTER_MODELS, gr.PERIOD_IMMEDIATE)
    print(f"scene: frames {clock['frame']}, {params.WIDTH}x{params.HEIGHT}, models {models}, "
          f"triangles {triangles}, {out}")
    raise SystemExit(0)


def advance(seconds):
    clock["frame"] += 1
    if frames is None:
        clock["time"] += seconds
    else:
        clock["time"] = params.frame_time(clock["frame"])
    t = clock["time"]
    camera.lookAt(params.camera_eye(t), params.CAMERA_TARGET, params.CAMERA_UP)
    sphere.setTransform(0, params.SPHERE_POSITION, params.sphere_rotation(t), 1.0)
    device.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, params.CLEAR_COLOR)
    device.renderFromCamera(camera)
    if frames is not None and clock["frame"] == frames:
        finish()
    device.present()


event.register(event.ADVANCE, advance)
