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

if os.environ.get("DEMO_TOOLS") == "1":
    import panel
    import viewport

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
MARKER = (WIDTH - 40, 32, WIDTH - 8, 48)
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
# Particle quads facing the camera: each corner moves from the particle's position by its
# corner (texture set 0) times its size (texture set 1), in screen units.
PARTICLES = """// The showcase's particles: quads of the particle field facing the camera.
float4x4 Wvp : WORLDVIEWPROJECTION;
struct VsOut { float4 pos : POSITION; float4 color : COLOR0; };
VsOut Vs(float4 pos : POSITION, float4 color : COLOR0, float2 corner : TEXCOORD0, float2 size : TEXCOORD1) {
    VsOut o;
    o.pos = mul(pos, Wvp);
    o.pos.xy += (corner * 2 - 1) * size * o.pos.w;
    o.color = color;
    return o;
}
float4 Ps(float4 color : COLOR0) : COLOR { return color; }
technique h_base {
    pass P {
        ZEnable = true; ZWriteEnable = false; CullMode = None; AlphaBlendEnable = false;
        VertexShader = compile vs_2_0 Vs();
        PixelShader = compile ps_2_0 Ps();
    }
}
"""
# Lit by a spherical-harmonic environment: the seven constants sh.Sh.apply sets.
SH_LIT = """// The showcase's spherical-harmonic material: exit radiance of a white diffuse surface.
float4x4 Wvp : WORLDVIEWPROJECTION;
float4 ShAr < string token = "shar"; >;
float4 ShAg < string token = "shag"; >;
float4 ShAb < string token = "shab"; >;
float4 ShBr < string token = "shbr"; >;
float4 ShBg < string token = "shbg"; >;
float4 ShBb < string token = "shbb"; >;
float4 ShC < string token = "shc"; >;
struct VsOut { float4 pos : POSITION; float4 color : COLOR0; };
VsOut Vs(float4 pos : POSITION, float3 normal : NORMAL) {
    VsOut o;
    o.pos = mul(pos, Wvp);
    float3 n = normalize(normal);
    float4 n1 = float4(n, 1);
    float4 q = n.xyzz * n.yzzx;
    float c = n.x * n.x - n.y * n.y;
    o.color.r = dot(ShAr, n1) + dot(ShBr, q) + ShC.r * c;
    o.color.g = dot(ShAg, n1) + dot(ShBg, q) + ShC.g * c;
    o.color.b = dot(ShAb, n1) + dot(ShBb, q) + ShC.b * c;
    o.color.a = 1;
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
for name, text in (("lit.fx", LIT), ("flat.fx", FLAT), ("particles.fx", PARTICLES), ("sh_lit.fx", SH_LIT)):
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
<curve name="angle" type="Spline"><keys><key time="0" value="0"/><key time="4" value="3.2"/><key time="8" value="6.283"/></keys></curve>
<curve name="height" type="Spline"><keys><key time="0" value="60"/><key time="2" value="45"/><key time="6" value="75"/><key time="8" value="60"/></keys></curve>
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

compiled = [gr.Material("lit.fx", (gr.Texture(heights),))] + [gr.Material(n, ()) for n in
                                                               ("flat.fx", "particles.fx", "sh_lit.fx")]
for name in ("lit.cmat2", "flat.cmat2", "particles.cmat2", "sh_lit.cmat2"):
    assert os.path.isfile(name), f"{name} was not compiled"

ASSETS = ["heights.tga", "lit.cmat2", "flat.cmat2", "particles.cmat2", "sh_lit.cmat2", "music.wav", "curves.xml", "scene.xml",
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
flat, sprites, sh_lit = (package.loadMaterial(n + ".cmat2", ()) for n in ("flat", "particles", "sh_lit"))
assert None not in (lit, flat, sprites, sh_lit), "the materials are not in the package"
rounded = package.loadMesh("rounded.mesh")
cell_meshes = [package.loadMesh(f"cell{i}.mesh") for i in range(len(cells))]
assert rounded is not None and all(m is not None for m in cell_meshes), "a mesh is not in the package"
curves_xml = package.loadXml("curves.xml")
layout = package.loadXml("scene.xml")
assert curves_xml is not None and layout is not None, "the XML files are not in the package"
# The music plays from the package too.
audio.setFilename("music.wav")
assert audio.getLength() > 0, "music.wav does not play"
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

# The cells: instanced into one mesh, each pushed out from the centre and lifted onto the
# ground, with outlines; ambient occlusion from a point cloud of their faces becomes their
# vertex colours.
outlines = gr.DebugModel()
cx, cy = places["cells"]
cell_base = ground(cx, cy) - 10
cluster = mesh.Mesh()
for i, (cell, loaded) in enumerate(zip(cells, cell_meshes)):
    s = SITES[i]
    offset = (cx + 0.4 * s[0], cy + 0.4 * s[1], cell_base + 0.4 * s[2])
    cluster.instance(loaded, float4x3((1, 0, 0, offset[0]), (0, 1, 0, offset[1]), (0, 0, 1, offset[2])))
    cell.transformTranslate(offset)
    cell.extractDebugLines(outlines, 0xFFFFFFFF)
outlines.update()  # the lines become the model drawn
outlines.setArea(area)
cell_colors = [packed(hsvToRgb(float3((i % 97) / 97.0, 0.5, 0.9))) for i in range(cluster.getVertexCount())]
if pointCloud is not None:
    cloud = pointCloud.PointCloud()
    cloud.addMeshFaces(cluster, 0xFFFFFFFF)
    occlusion = pointCloud.OcclusionTree(cloud)
    occlusion.compute()
    occlusion.applyVertexColors(cluster, 0.5)
else:
    cluster.setColors(cell_colors)
cells_model = cluster.createModel(lit)
cells_model.setArea(area)
models.append(cells_model)

# A loft: a star-shaped section swept along a curve of the curve set, standing on the ground.
lx, ly = places["loft"]
if loft is not None:
    star = [(math.cos(k * math.pi / 4) * (3 if k % 2 else 1.5), math.sin(k * math.pi / 4) * (3 if k % 2 else 1.5), 0)
            for k in range(8)]
    path = [(lx + 20 * math.cos(u), ly + 8 * math.sin(2 * u), ground(lx, ly) - 6 - 4 * camera_curves["height"].evaluate(u) / 60)
            for u in (k * 0.4 for k in range(16))]
    sweep = loft.createLoft(star, path, [])
    sweep.tessellate(16, 48)
    loft_model = sweep.buildModel(lit)
    loft_model.setArea(area)
    models.append(loft_model)
    # The same sweep skinned to its path's points: the lit material's generated vertex
    # shader skins it, and its bones sway with the music.
    swaying = sweep.buildSkinnedModel(lit)
    swaying.setArea(area)
    models.append(swaying)

# A voxel surface: two balls blended and triangulated, coloured by their normals.
vx, vy = places["voxel"]
if voxel is not None:
    grid = voxel.Voxel(24, 24, 24)
    grid.addBall((9, 12, 12), (6, 6, 6), 1.0)
    grid.addBall((15, 12, 13), (5, 5, 5), 1.0)
    blob = grid.triangulate()
    blob.transform(float4x3((0.8, 0, 0, vx - 10), (0, 0.8, 0, vy - 10), (0, 0, 0.8, ground(vx, vy) - 16)))
    blob.setColors([packed(float3(0.5 + 0.5 * blob.getNormal(i)[0], 0.6, 0.5 + 0.5 * blob.getNormal(i)[1]))
                    for i in range(blob.getVertexCount())])
    blob_model = blob.createModel(flat)
    blob_model.setArea(area)
    models.append(blob_model)

# A sphere lit by spherical harmonics projected from a cube map rendered at its place.
sh_model = None
if sh is not None and misc is not None:
    sx, sy = 0.0, 0.0
    sphere_at = (sx, sy, ground(sx, sy) - 12)
    os.makedirs("textures", exist_ok=True)  # the cube map is written as "textures/cubemap_final.dds"
    misc.renderCubemap(camera, sphere_at, gr.FORMAT_RGB_565, 32, 0)
    light = sh.Sh(3)
    light.projectCubemap("textures/cubemap_final.dds")
    light.addDirectionalLight((0.4, 0.3, -0.85), (0.5, 0.45, 0.35))
    sh_model = gr.buildSphere(sphere_at, 8.0, 24, 24, sh_lit)
    light.apply(sh_model)
    sh_model.setArea(area)
    models.append(sh_model)

# Spheres dropped where collision rays meet the ground, in a ring.
for k in range(6):
    a = k * math.pi / 3
    x, y = 45 * math.cos(a), 45 * math.sin(a)
    ball = gr.buildSphere((x, y, ground(x, y) - 2.5), 2.5, 12, 12, lit)
    ball.setArea(area)
    models.append(ball)

def sway(t):
    """Bends the skinned loft: each bone turns a little more than the one before."""
    if loft is not None:
        for bone in range(1, 4):
            swaying.setTransform(bone, (0, 0, -2.0 * bone), (0, 0, 0.04 * bone * math.sin(t + bone)), 1.0)


# The dynaset: a ribbon of 32 quads that waves with the music, fed every frame.
RIBBON = 32
ribbon_mesh = mesh.Mesh()
ribbon_set = gr.Dynaset(gr.FVF_POSITION | gr.FVF_DIFFUSE)
ribbon_tris = [i for k in range(RIBBON) for i in (2 * k, 2 * k + 1, 2 * k + 2, 2 * k + 1, 2 * k + 3, 2 * k + 2)]
ribbon_colors = [packed(hsvToRgb(float3(k / (2 * RIBBON + 2), 0.8, 1.0))) for k in range(2 * RIBBON + 2)]


def feed_ribbon(t, wave=6.0):
    points = []
    for k in range(RIBBON + 1):
        x = -50 + 100 * k / RIBBON
        z = -40 - wave * math.sin(k * 0.5 + 3 * t)
        points += [(x, -50, z), (x, -50, z - 3)]
    ribbon_mesh.set(ribbon_tris, points, ribbon_colors)
    ribbon_mesh.updateDynaset(ribbon_set)


feed_ribbon(0.0)
ribbon_model = ribbon_set.createModel(flat)
ribbon_model.setArea(area)
models.append(ribbon_model)

# The particle field: sparks circling above the cells.
sparks = None
if particleField is not None:
    sparks = particleField.ParticleField()


def feed_sparks(t, size=0.006):
    sparks.clear()
    for k in range(64):
        a = k * 2 * math.pi / 64 + t
        r = 14 + 4 * math.sin(3 * a)
        sparks.add((cx + r * math.cos(a), cy + r * math.sin(a), cell_base - 14 - 3 * math.sin(5 * a + t)),
                   (size, size), (1.0, 0.8, 0.3, 1.0))
    sparks.update()


if sparks is not None:
    feed_sparks(0.0)
    sparks_model = sparks.createModel(sprites)
    sparks_model.setArea(area)
    models.append(sparks_model)

# ---- 4. The frame loop --------------------------------------------------------------------
post.create()
SCREEN, SCREEN_B = post.SURFACE_RT_SCREEN_A, post.SURFACE_RT_SCREEN_B
QUARTER, QUARTER_B = post.SURFACE_RT_QUARTER_A, post.SURFACE_RT_QUARTER_B
overlay = gr.Render2d()
shell = console.Console(device, "showcase")
shell.printf(f"showcase: {len(models)} models, {len(ASSETS)} assets from the package")
shell.show(True)
audio.setPaused(False)
clock = {"frame": 0}


def camera_at(t):
    a = camera_curves["angle"].evaluate(t)
    h = camera_curves["height"].evaluate(t)
    return float3(110 * math.cos(a), 110 * math.sin(a), -h)


def counters():
    """This frame's figures so far."""
    return {name: gr.perfGetCounter(getattr(gr, "COUNTER_" + name.upper()), gr.PERIOD_IMMEDIATE)
            for name in ("triangles", "models", "draw_calls", "particles")}


def finish(figures):
    shot = device.readColorBuffer(gr.FORMAT_RGB_888, WIDTH, HEIGHT)
    assert shot.save("frame.tga"), "frame.tga was not written"
    print(f"showcase: frames {clock['frame']}, {WIDTH}x{HEIGHT}, models {figures['models']}, "
          f"triangles {figures['triangles']}, draw calls {figures['draw_calls']}, first frame {first_frame:.2f} s")
    print("DEMO OK", flush=True)
    if tools is not None:  # open tool windows would keep the program running
        for name in ("form", "panel", "editor"):
            window = tools[name].getPanel() if name == "form" else tools[name]
            window.close()
        tools["view"].setBrush(None)
        while panel.advanceAll(False):
            pass
    event.shutdown()


def advance(seconds):
    clock["frame"] += 1
    if FRAMES is not None:  # the music's clock steps with the frames
        audio.setTime(clock["frame"] * STEP)
    t = audio.getTime()
    camera.lookAt(camera_at(t), (0, 0, -10), (0, 0, -1))
    sway(t)
    feed_ribbon(t)
    if sparks is not None:
        feed_sparks(t)
    # The scene into a screen surface, its bright parts blurred at a quarter and added back
    # with a warm tint onto the back buffer.
    post.clear(SCREEN, gr.CLEAR_COLOR | gr.CLEAR_DEPTH, SKY)
    post.render(SCREEN, camera)
    figures = counters()  # the scene's own, before the passes and the overlay
    post.downSample(SCREEN, QUARTER)
    post.blurHorizontal(QUARTER, QUARTER_B)
    post.blurVertical(QUARTER_B, QUARTER)
    post.combineAddMod2Tint(SCREEN, QUARTER, post.SURFACE_BACK_BUFFER, (0.2, 0.2, 0.2, 1), 0.5, 1.0, 0xFFFFE8D0)
    overlay.begin()
    overlay.drawText(8, 8, f"triangles {figures['triangles']}  models {figures['models']}  "
                           f"draw calls {figures['draw_calls']}", 0xFFFFFFFF)
    overlay.end()
    last = FRAMES is not None and clock["frame"] == FRAMES
    if not last:  # the console's cursor and fading lines follow the wall clock: the saved frame has none
        shell.render(seconds)
    overlay.begin()
    overlay.drawRect(*MARKER, MARKER_COLOR, True)
    overlay.end()
    if last:
        finish(figures)
        return
    device.present()


# ---- 5. The tools ------------------------------------------------------------------------
# A form and a panel of sliders bound to the look, the curve editor on the camera's angle,
# and a viewport on the device's window whose brush drops a sphere where its ray meets a
# cell.
class DropBrush:
    def onMouseDown(self, stroke):
        hits = [d for d in (cell.intersect(stroke.a, stroke.b) for cell in cells) if d >= 0]
        if not hits:
            return
        d = min(hits)
        point = tuple(stroke.a[k] + d * stroke.b[k] for k in range(3))
        ball = gr.buildSphere(point, 1.5, 12, 12, lit)
        ball.setArea(area)
        models.append(ball)
        print("showcase: dropped a sphere at (%.1f, %.1f, %.1f)" % point, flush=True)

    # The viewport calls every brush method; one that is missing is reported each time.
    def onMouseMove(self, stroke):
        pass

    def onMouseUp(self, stroke):
        pass

    def onKeyDown(self, key):
        pass

    def onKeyUp(self, key):
        pass


def up_for(position, target):
    """The scene's up (-z), or +y where the view looks straight up or down (the viewport's
    Top view): lookAt refuses an up parallel to the view."""
    view = [target[k] - position[k] for k in range(3)]
    length = math.sqrt(sum(v * v for v in view))
    if length == 0 or abs(view[2]) < 0.999 * length:
        return (0, 0, -1)
    return (0, 1, 0)


def start_tools():
    binds = {"wave": panel.Bind(6.0), "spark size": panel.Bind(0.006), "speed": panel.Bind(1.0)}
    form = panel.Form("Showcase")
    form.pushColumnLayout()
    form.label("The look")
    form.slider("Ribbon wave", 0.0, 12.0, binds["wave"])
    form.slider("Spark size", 0.001, 0.02, binds["spark size"])
    sliders = panel.Panel("Showcase clock", 300, 80)
    sliders.addSlider("speed", "", 0.0, 4.0, binds["speed"])
    editor = camera_curves["angle"].edit("Camera angle", 0.0, 6.3)
    camera_curves["angle"].bindAudio()
    view = viewport.Viewport(None, device)
    view.maximize(0)
    view.setViewMode(0, viewport.VIEW_MODE_PERSPECTIVE)
    view.setCameraPosition(0, (cx, cy - 90, cell_base - 45), True)
    view.setCameraTarget(0, (cx, cy, cell_base), True)
    view.setBrush(DropBrush())
    return {"binds": binds, "form": form, "panel": sliders, "editor": editor, "view": view}


tools = start_tools() if TOOLS else None


def advance_tools(seconds):
    """A frame of the tools: the panels, then the scene from the viewport's camera."""
    panel.advanceAll(False)
    binds = tools["binds"]
    audio.setSpeed(binds["speed"].getFloat())
    t = audio.getTime()
    sway(t)
    feed_ribbon(t, binds["wave"].getFloat())
    if sparks is not None:
        feed_sparks(t, binds["spark size"].getFloat())

    def draw(position, target):
        camera.lookAt(position, target, up_for(position, target))
        device.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, SKY)
        device.renderFromCamera(camera)

    tools["view"].render(seconds, draw)
    clock["frame"] += 1
    if FRAMES is not None and clock["frame"] == FRAMES:
        finish(counters())
        return
    shell.render(seconds)
    device.present()


first_frame = getTime() - started
event.register(event.ADVANCE, advance_tools if TOOLS else advance)
SHOWCASE_STARTED = True  # boot.py's sign that the script ran to its end
