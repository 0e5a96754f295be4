from core import *
# Plays the scene's set-up, then draws frame 1 with the sphere alone twice: with the
# texture and material reloaded from the package, and with the originals they were made
# from. Prints how many pixels the sphere covers and how many differ; exits 1 when any do.
import os
import sys

import event
import gr

os.environ["DEMO_FRAMES"] = "1"
scene = {"__name__": "scene", "__file__": os.path.abspath("scene.py")}
with open("scene.py") as source:
    exec(compile(source.read(), "scene.py", "exec"), scene)
event.unregister(event.ADVANCE, scene["advance"])
params, device, camera, sphere = scene["params"], scene["device"], scene["camera"], scene["sphere"]
assert scene["packed_material"] is not scene["material"], "the material did not come from the package"


def draw(material):
    sphere.setMaterial(material)
    device.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, params.CLEAR_COLOR)
    device.renderFromCamera(camera)
    shot = device.readColorBuffer(gr.FORMAT_RGB_888, params.WIDTH, params.HEIGHT)
    return [shot.getPixel(x, y) for y in range(params.HEIGHT) for x in range(params.WIDTH)]


def advance(seconds):
    t = params.frame_time(1)
    scene["field"].setArea(None)
    camera.lookAt(params.camera_eye(t), params.CAMERA_TARGET, params.CAMERA_UP)
    sphere.setTransform(0, params.SPHERE_POSITION, params.sphere_rotation(t), 1.0)
    packed = draw(scene["packed_material"])
    original = draw(scene["material"])
    device.present()
    clear = params.CLEAR_COLOR & 0xFFFFFF
    covered = sum(p != clear for p in original)
    differ = sum(a != b for a, b in zip(packed, original))
    print(f"sphere: {covered} pixels, {differ} differ")
    raise SystemExit(0 if differ == 0 else 1)


event.register(event.ADVANCE, advance)
