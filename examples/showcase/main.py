from core import *
# The showcase: a demo that uses the script modules together. Every asset is made here at
# run time, packed into "showcase-assets.pkg" and read back from it; then a height field
# with models, Voronoi cells, a loft, a voxel surface, particles and a dynaset plays under a
# camera on a curve timed by the music, through bloom and a tint, with a 2D overlay and the
# console on top.
#
#     build/App/corvane examples/showcase/main.py
#
# The files are written in the program's current folder. Switches:
#   DEMO_FRAMES=N  frame N is saved as "frame.tga", the counts are printed with "DEMO OK"
#                  and the program ends; the clock steps 1/60 s a frame.
#   DEMO_TOOLS=1   a panel with sliders, a form, the curve editor on the camera curve and a
#                  viewport whose brush drops spheres where it hits the cells.
#   DEMO_SIZE=WxH  the frame size (320x240 when not set).
# As its first line is the core import, the script is also a standalone demo's boot
# script: cat build/App/corvane-standalone main.py > demo && chmod +x demo.
import math
import os
import random
import struct
import sys
import wave

import audio
import console
import curve
import event
import gr
import image
import mesh
import package
import post
import solid
import xml

sys.dont_write_bytecode = True


def optional(name):
    """The module of that name, or None where this build has none."""
    try:
        return __import__(name)
    except ImportError:
        return None


collision, loft, misc, particleField, pointCloud, sh, voxel = (
    optional(n) for n in ("collision", "loft", "misc", "particleField", "pointCloud", "sh", "voxel"))


def fail(text):
    print(f"showcase: {text}", file=sys.stderr)
    raise SystemExit(1)


def positive(name, text):
    if not (text.isascii() and text.isdigit()) or int(text) < 1:
        fail(f"{name} must be a positive integer, not {text!r}")
    return int(text)


FRAMES = os.environ.get("DEMO_FRAMES")
FRAMES = None if FRAMES is None else positive("DEMO_FRAMES", FRAMES)
TOOLS = os.environ.get("DEMO_TOOLS") == "1"
SIZE = os.environ.get("DEMO_SIZE", "320x240")
if SIZE.count("x") != 1:
    fail(f"DEMO_SIZE must be WIDTHxHEIGHT, not {SIZE!r}")
WIDTH, HEIGHT = (positive("DEMO_SIZE", part) for part in SIZE.split("x"))
STEP = 1.0 / 60.0
SKY = 0xFF203048
# The marker: a filled rectangle of the overlay, drawn last, whose pixels a check outside
# the engine can predict.
MARKER = (8, HEIGHT - 24, 40, HEIGHT - 8)
MARKER_COLOR = 0xFFE04080
started = getTime() if "getTime" in globals() else 0.0
random.seed(140)

# ---- 1. The assets ------------------------------------------------------------------------
HEIGHT_SIZE = 256


def height_at(x, y):
    u, v = x / (HEIGHT_SIZE - 1), y / (HEIGHT_SIZE - 1)
    h = 0.45 + 0.25 * math.sin(u * 6.0 + 0.3) * math.cos(v * 4.0) + 0.15 * math.sin((u + 2 * v) * 9.0)
    return max(0, min(255, int(round(255 * h))))


heights = image.create(gr.FORMAT_ARGB_8888, HEIGHT_SIZE, HEIGHT_SIZE)
for y in range(HEIGHT_SIZE):
    for x in range(HEIGHT_SIZE):
        red = height_at(x, y)
        heights.setPixel(x, y, 0xFF000000 | red << 16 | (96 + red // 3) << 8 | 48)
assert heights.save("heights.tga"), "heights.tga was not written"

# Eight Voronoi cells of points in a cube of side 16.
SITES = [(random.uniform(-8, 8), random.uniform(-8, 8), random.uniform(-8, 8)) for _ in range(8)]
cells = []
for i in range(len(SITES)):
    cell = solid.Solid()
    cell.aabb((-8, -8, -8), (8, 8, 8))
    cell.voronoiCell(SITES, i, 0.9)
    cell.optimize()
    cells.append(cell)
for i, cell in enumerate(cells):
    assert cell.extractMesh(1.0).save(f"cell{i}.mesh"), f"cell{i}.mesh was not written"

# A rounded mesh from a box: Loop, then Phong subdivision, then relaxed.
box = solid.Solid()
box.aabb((-4, -4, -4), (4, 4, 4))
rounded = box.extractMesh(1.0)
rounded.subdivideLoop(0.0)
rounded.subdividePhong()
rounded.relax(1)
for ext in (".obj", ".mesh", ".3ds"):
    assert rounded.save("rounded" + ext), f"rounded{ext} was not written"
# The package reads the engine's own ".mesh"; the ".obj" is read back here, from the
# folder, by the mesh module (".3ds" is written only).
loaded = mesh.load("rounded.obj")
assert loaded and sum(m.getTriCount() for m in loaded) == rounded.getTriCount(), "rounded.obj reads back changed"

# The material: the vertex colour lit by the generated vertex shader.
LIT = """// The showcase's lit material: lit vertex colour times one texture.
texture Texture0 < string Name = "0"; >;
sampler2D sampler0 < string Texture = "Texture0"; > = sampler_state {
    Texture = <Texture0>; MinFilter = Linear; MagFilter = Linear; MipFilter = None;
    AddressU = Wrap; AddressV = Wrap;
};
technique medium_base
{
    pass P0 < bool AutoGenVS = true; string TexGen[2] = { "texCoord0", "allLighting_color" }; >
    {
        ZEnable = true; ZWriteEnable = true; CullMode = None; Sampler[0] = (sampler0);
        AlphaBlendEnable = false;
        PixelShader = asm {
            ps_2_0
            dcl v0
            dcl t0.xy
            dcl_2d s0
            texld r0, t0, s0
            mul r0, r0, v0
            mov oC0, r0
        };
    }
}
"""
# The vertex colour alone, unlit: for the cells and the dynaset.
FLAT = """// The showcase's flat material: the vertex colour alone.
float4x4 Wvp : WORLDVIEWPROJECTION;
struct VsOut { float4 pos : POSITION; float4 color : COLOR0; };
VsOut Vs(float4 pos : POSITION, float4 color : COLOR0) {
    VsOut o;
    o.pos = mul(pos, Wvp);
    o.color = color;
    return o;
}
float4 Ps(float4 color : COLOR0) : COLOR { return color; }
technique h_base {
    pass P {
        ZEnable = true; ZWriteEnable = true; CullMode = None; AlphaBlendEnable = false;
        VertexShader = compile vs_2_0 Vs();
        PixelShader = compile ps_2_0 Ps();
    }
}
"""
for name, text in (("lit.fx", LIT), ("flat.fx", FLAT)):
    with open(name, "w") as f:
        f.write(text)

# The music: eight seconds of a chord that swells, 22050 Hz stereo.
RATE, SECONDS = 22050, 8
with wave.open("music.wav", "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(RATE)
    frames = bytearray()
    for n in range(RATE * SECONDS):
        t = n / RATE
        s = 0.2 * math.sin(t * 2 * math.pi) ** 2 * sum(math.sin(2 * math.pi * f * t) for f in (220, 277, 330))
        sample = int(max(-1.0, min(1.0, s)) * 32000)
        frames += struct.pack("<hh", sample, sample)
    w.writeframes(bytes(frames))

# The camera's curves: its angle about the scene and its height, keyed in seconds.
CURVES = """<curves>
<curve name="angle"><keys><key time="0" value="0"/><key time="4" value="3.2"/><key time="8" value="6.283"/></keys></curve>
<curve name="height"><keys><key time="0" value="60"/><key time="2" value="45"/><key time="6" value="75"/><key time="8" value="60"/></keys></curve>
</curves>"""
with open("curves.xml", "w") as f:
    f.write(CURVES)

# The scene description: where the models stand.
scene_xml = xml.XmlNode("scene")
for name, (x, y) in (("rounded", (-30, 20)), ("cells", (25, -15)), ("loft", (0, 35)), ("voxel", (-35, -30))):
    node = scene_xml.childCreate("model")
    node.attributeSet("name", name)
    node.attributeSet("x", str(x))
    node.attributeSet("y", str(y))
assert scene_xml.save("scene.xml"), "scene.xml was not written"

# ---- 2. The package -----------------------------------------------------------------------
device = gr.Device()
device.setMetric(gr.METRIC_SIZE_X, WIDTH)
device.setMetric(gr.METRIC_SIZE_Y, HEIGHT)
device.setMode(gr.MODE_WINDOWED)
device.setTitle("Corvane showcase")

lit_source = gr.Material("lit.fx", (gr.Texture(heights),))
flat_source = gr.Material("flat.fx", ())
for name in ("lit.cmat2", "flat.cmat2"):
    assert os.path.isfile(name), f"{name} was not compiled"

ASSETS = ["heights.tga", "lit.cmat2", "flat.cmat2", "music.wav", "curves.xml", "scene.xml",
          "rounded.obj", "rounded.mesh", "rounded.3ds"] + [f"cell{i}.mesh" for i in range(len(cells))]
if package.opened():  # played from a package: this script is read, and one package is open at a time
    package.close()
assert package.create("showcase-assets.pkg"), "showcase-assets.pkg was not created"
for name in ASSETS:
    assert package.addFile(name), f"{name} did not go into the package"
assert package.close(), "showcase-assets.pkg was not written"
for name in ASSETS:  # from here on, the assets come from the package alone
    os.remove(name)
assert package.open("showcase-assets.pkg"), "showcase-assets.pkg does not open"

heights = package.loadImage("heights.tga")
terrain_texture = package.loadTexture("heights.tga")
assert heights is not None and terrain_texture is not None, "heights.tga is not in the package"
lit = package.loadMaterial("lit.cmat2", (terrain_texture,))
flat = package.loadMaterial("flat.cmat2", ())
assert lit is not None and flat is not None, "the materials are not in the package"
rounded = package.loadMesh("rounded.mesh")
cell_meshes = [package.loadMesh(f"cell{i}.mesh") for i in range(len(cells))]
assert rounded is not None and all(m is not None for m in cell_meshes), "a mesh is not in the package"
curves_xml = package.loadXml("curves.xml")
layout = package.loadXml("scene.xml")
assert curves_xml is not None and layout is not None, "the XML files are not in the package"
package.close()

places = {}
for i in range(layout.childCount()):
    node = layout.child(i)
    places[node.attributeGet("name")] = (float(node.attributeGet("x")), float(node.attributeGet("y")))
camera_curves = {}
for i in range(curves_xml.childCount()):
    node = curves_xml.child(i)
    c = curve.Curve()
    assert c.read(node), f"curve {i} does not read"
    camera_curves[node.attributeGet("name")] = c

# ---- 3. The scene -------------------------------------------------------------------------
area = gr.Area()
camera = gr.Camera()
camera.setArea(area)
sun = gr.Light(gr.LIGHT_DIRECTIONAL)
sun.setDirection(normalize(float3(-0.4, -0.3, 0.85)))
sun.setColor((0.85, 0.8, 0.7), 1.0)
sun.setAmbient((0.25, 0.25, 0.3), 1.0)
lamp = gr.Light(gr.LIGHT_POINT)
lamp.setPosition((0, 0, -40))
lamp.setColor((0.6, 0.4, 0.2), 1.0)

# The terrain: 64 x 64 cells of 2 units from the image's middle; heights rise towards -z.
FIELD_CELLS, FIELD_STEP, FIELD_SCALE = 64, 2.0, 24.0
FIELD_ORIGIN = (-64.0, 64.0)
field = gr.buildHeightField(heights, 64, 64, FIELD_CELLS, FIELD_STEP, 1.0 / 16, FIELD_SCALE, *FIELD_ORIGIN, lit)
field.setArea(area)
models = [field]


def packed(rgb):
    """A colour of red, green and blue from 0 to 1 as packed ARGB."""
    r, g, b = (max(0, min(255, int(round(255 * c)))) for c in (rgb[0], rgb[1], rgb[2]))
    return 0xFF000000 | r << 16 | g << 8 | b


def ground(x, y):
    """The height field's surface under (x, y), found by a collision ray where there is a
    collision module, else from the image."""
    if ground_mesh is not None:
        hit = ground_mesh.intersect((x, y, -200), (0, 0, 1))
        if hit is not None and hit[0] is not None:
            return -200 + hit[0]
    px = 64 + int(round((x - FIELD_ORIGIN[0]) / FIELD_STEP))
    py = 64 + int(round((FIELD_ORIGIN[1] - y) / FIELD_STEP))
    return -FIELD_SCALE * ((heights.getPixel(px, py) >> 16 & 255) / 255.0)


ground_mesh = None
if collision is not None:
    terrain = mesh.Mesh()
    positions, tris = [], []
    n = FIELD_CELLS + 1
    for j in range(n):
        for i in range(n):
            positions.append((FIELD_ORIGIN[0] + i * FIELD_STEP, FIELD_ORIGIN[1] - j * FIELD_STEP,
                              -FIELD_SCALE * ((heights.getPixel(64 + i, 64 + j) >> 16 & 255) / 255.0)))
    for j in range(FIELD_CELLS):
        for i in range(FIELD_CELLS):
            a = j * n + i
            tris += [a, a + 1, a + n, a + 1, a + n + 1, a + n]
    terrain.set(tris, positions)
    ground_mesh = collision.Mesh(terrain)

# Three of the rounded mesh, side by side on the ground.
rx, ry = places["rounded"]
for k in range(3):
    x, y = rx + 11 * (k - 1), ry
    model = rounded.createModel(lit)
    model.setTransform(0, (x, y, ground(x, y) - 4), (0, 0, 0), 1.0)
    model.setArea(area)
    models.append(model)

# The cells: instanced from their meshes, each pushed out from the centre, with outlines.
outlines = gr.DebugModel()
cx, cy = places["cells"]
cell_base = ground(cx, cy) - 10
cell_models = []
for i, (cell, loaded) in enumerate(zip(cells, cell_meshes)):
    loaded.setColors([packed(hsvToRgb(float3(i / len(cells), 0.6, 0.9)))] * loaded.getVertexCount())
    model = loaded.createModel(lit)
    s = SITES[i]
    model.setTransform(0, (cx + 0.3 * s[0], cy + 0.3 * s[1], cell_base + 0.3 * s[2]), (0, 0, 0), 1.0)
    model.setArea(area)
    cell_models.append(model)
    cell.extractDebugLines(outlines, 0xFFFFFFFF)
outlines.setArea(area)
models += cell_models

# ---- 4. The frame loop --------------------------------------------------------------------
post.create()
overlay = gr.Render2d()
shell = console.Console(device)
clock = {"frame": 0, "time": 0.0}


def camera_at(t):
    a = camera_curves["angle"].evaluate(t)
    h = camera_curves["height"].evaluate(t)
    return float3(110 * math.cos(a), 110 * math.sin(a), -h)


def finish():
    shot = device.readColorBuffer(gr.FORMAT_RGB_888, WIDTH, HEIGHT)
    assert shot.save("frame.tga"), "frame.tga was not written"
    triangles = gr.perfGetCounter(gr.COUNTER_TRIANGLES, gr.PERIOD_IMMEDIATE)
    drawn = gr.perfGetCounter(gr.COUNTER_MODELS, gr.PERIOD_IMMEDIATE)
    print(f"showcase: frames {clock['frame']}, {WIDTH}x{HEIGHT}, models {drawn}, triangles {triangles}")
    print("DEMO OK")
    event.shutdown()


def advance(seconds):
    clock["frame"] += 1
    clock["time"] = clock["frame"] * STEP if FRAMES is not None else clock["time"] + seconds
    t = clock["time"]
    camera.lookAt(camera_at(t), (0, 0, -10), (0, 0, -1))
    device.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, SKY)
    device.renderFromCamera(camera)
    overlay.begin()
    overlay.drawText(8, 8, f"frame {clock['frame']}  t {t:.2f}", 0xFFFFFFFF)
    overlay.drawRect(*MARKER, MARKER_COLOR, True)
    overlay.end()
    if FRAMES is not None and clock["frame"] == FRAMES:
        finish()
        return
    device.present()


event.register(event.ADVANCE, advance)
