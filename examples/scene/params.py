# Everything the scene is made of, as plain numbers and formulas: scene.py builds the
# scene from here, and reference.py recomputes a frame from here alone, without the
# engine.
import math

WIDTH, HEIGHT = 320, 240
CLEAR_COLOR = 0xFF182838  # packed ARGB
TIME_STEP = 1.0 / 60.0  # seconds per frame under DEMO_FRAMES


def frame_time(frame):
    """The scene time of frame `frame` (1 for the first) under DEMO_FRAMES."""
    return frame * TIME_STEP


# The hills: an image whose red channel is the height (0 to 255); green and blue do not
# count for the height field.
HILLS_SIZE = 48


def hills(x, y):
    """The packed ARGB pixel (x, y) of the hills image."""
    u, v = x / (HILLS_SIZE - 1), y / (HILLS_SIZE - 1)
    h = 0.5 + 0.3 * math.sin(u * 7.0 + 0.5) * math.cos(v * 5.0) + 0.2 * math.sin((u + v) * 11.0)
    red = max(0, min(255, int(round(255 * h))))
    return 0xFF000000 | red << 16 | 0x40 << 8 | 0x20


# The texture: a smooth pattern, each texel within 4 levels of its neighbours, so that
# a nearest-texel choice that lands one texel off changes little.
TEXTURE_SIZE = 64


def pattern(x, y):
    """The packed ARGB texel (x, y) of the texture image."""
    red = 60 + 3 * x
    green = 60 + 3 * y
    blue = 128 + int(round(36 * math.sin(2 * math.pi * (x + y) / TEXTURE_SIZE)))
    return 0xFF000000 | red << 16 | green << 8 | blue


# The height field: buildHeightField's arguments after the image and before the material.
FIELD_PIXEL = (8, 8)  # the image pixel under the first vertex
FIELD_CELLS = 32
FIELD_STEP = 4.0
FIELD_TEX_SCALE = 1.0
FIELD_HEIGHT_SCALE = 16.0
FIELD_ORIGIN = (-64.0, 64.0)  # x, y of the first vertex; rows run towards -y

# The sphere: buildSphere's arguments before the material, and its spin. It turns about
# its own centre: built at the origin, placed by its transform.
SPHERE_CENTER = (0.0, 0.0, 0.0)
SPHERE_RADIUS = 14.0
SPHERE_SLICES = 16
SPHERE_RINGS = 24
SPHERE_POSITION = (0.0, 0.0, -34.0)
SPHERE_TILT = 0.4  # radians about x
SPHERE_SPIN_SPEED = 2.0  # radians a second about z


def sphere_rotation(t):
    """The Euler angles of the sphere's transform at time t."""
    return (SPHERE_TILT, 0.0, SPHERE_SPIN_SPEED * t)


# The camera orbits the scene's up axis; heights grow towards -z (the height field's
# hills rise towards -z).
CAMERA_RADIUS = 110.0
CAMERA_HEIGHT = -70.0
CAMERA_SPEED = 0.8  # radians a second
CAMERA_TARGET = (0.0, 0.0, -12.0)
CAMERA_UP = (0.0, 0.0, -1.0)


def camera_eye(t):
    a = CAMERA_SPEED * t
    return (CAMERA_RADIUS * math.cos(a), CAMERA_RADIUS * math.sin(a), CAMERA_HEIGHT)


# The light: one directional light (the direction it shines in) with an ambient colour;
# colours as red, green, blue from 0 to 1. Their sum stays below 1.
LIGHT_DIRECTION = (-0.5, -0.3, math.sqrt(1.0 - 0.5 * 0.5 - 0.3 * 0.3))
LIGHT_COLOR = (0.75, 0.7, 0.6)
LIGHT_INTENSITY = 1.0
AMBIENT_COLOR = (0.2, 0.2, 0.25)
AMBIENT_INTENSITY = 1.0

# The output of DEMO_FRAMES.
DEFAULT_OUT = "frame.tga"
MATERIAL_SOURCE = "lit.fx"
PACKAGE = "scene.pkg"
TEXTURE_FILE = "pattern.tga"
