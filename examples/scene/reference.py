#!/usr/bin/env python3
# Recomputes frame N of the scene from params.py alone, without the engine, and compares
# it with the frame the program saved:
#
#     python3 reference.py frame.tga [N]
#
# It rebuilds both images, the height field and the sphere, places the camera of frame N,
# lights every vertex (the ambient colour plus the directional light's plain diffuse
# term), rasterises the triangles with a depth buffer and perspective-correct colour and
# texture coordinates, and samples the nearest texel. The frame passes when at least 99 %
# of its pixels lie within 6 levels of the reference in every channel and the mean
# absolute difference is at most 1.5; on failure the difference is kept beside the frame
# as "<frame>-diff.tga". Needs numpy.
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import params  # noqa: E402

F32 = np.float32
CLOSE_LEVELS = 6
CLOSE_SHARE = 0.99
MEAN_LIMIT = 1.5


# ---- Files ---------------------------------------------------------------------------

def read_tga(path):
    """A true-colour Targa file (raw or run-length encoded) as rows of RGB bytes, top first."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 18 or data[2] not in (2, 10) or data[16] not in (24, 32):
        raise ValueError(f"{path}: not a true-colour Targa file")
    width, height = data[12] | data[13] << 8, data[14] | data[15] << 8
    size = data[16] // 8
    at = 18 + data[0] + (data[5] | data[6] << 8) * ((data[7] + 7) // 8)
    need = width * height * size
    if data[2] == 10:
        pixels = bytearray()
        while len(pixels) < need:  # packets may run on across rows
            head = data[at]
            count = (head & 0x7F) + 1
            at += 1
            if head & 0x80:
                pixels += data[at:at + size] * count
                at += size
            else:
                pixels += data[at:at + size * count]
                at += size * count
        pixels = bytes(pixels[:need])
    else:
        pixels = data[at:at + need]
    rows = np.frombuffer(pixels, np.uint8).reshape(height, width, size)[:, :, 2::-1]
    return rows if data[17] & 0x20 else rows[::-1]


def write_tga(path, rgb):
    """Writes rows of RGB bytes, top first, as an uncompressed top-down Targa file."""
    height, width = rgb.shape[:2]
    header = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, width & 255, width >> 8, height & 255, height >> 8, 24, 0x20])
    with open(path, "wb") as f:
        f.write(header + np.ascontiguousarray(rgb[:, :, ::-1]).tobytes())


# ---- Images --------------------------------------------------------------------------

def channels(pixel_function, size):
    """The image of a pixel function as an array of (alpha, red, green, blue) bytes."""
    argb = np.array([[pixel_function(x, y) for x in range(size)] for y in range(size)], np.uint64)
    return np.stack([(argb >> s) & 0xFF for s in (24, 16, 8, 0)], axis=-1).astype(np.int32)


# ---- Geometry ------------------------------------------------------------------------

KERNEL = np.array([[-1, -2, 0, 2, 1],
                   [-2, -3, 0, 3, 2],
                   [-3, -4, 0, 4, 3],
                   [-2, -3, 0, 3, 2],
                   [-1, -2, 0, 2, 1]], np.float64)


def height_field(hills):
    """Positions, normals, texture coordinates and triangles of the height field."""
    n, step = params.FIELD_CELLS, params.FIELD_STEP
    scale = params.FIELD_HEIGHT_SCALE
    x0, y0 = params.FIELD_ORIGIN
    size = hills.shape[0]
    red = hills[:, :, 1] / 255.0

    def h(x, y):
        return red[min(max(y, 0), size - 1), min(max(x, 0), size - 1)]

    px = min(max(params.FIELD_PIXEL[0], 0), size - 1)
    py = min(max(params.FIELD_PIXEL[1], 0), size - 1)
    positions, normals, uvs = [], [], []
    for r in range(n + 1):
        for c in range(n + 1):
            X, Y = px + c, py + r
            positions.append((x0 + c * step, y0 - r * step, -scale * h(X, Y)))
            s = np.array([[-scale * h(X + i - 2, Y + j - 2) / step for i in range(5)] for j in range(5)])
            gx = (KERNEL * s).sum() / 46.0
            gy = (KERNEL.T * s).sum() / 46.0
            normal = np.array([gx, gy, -1.0])
            normals.append(normal / np.linalg.norm(normal))
            uvs.append((c / n, r / n))
    triangles = []
    for r in range(n):
        for c in range(n):
            d = c + r * (n + 1)
            if (c & 1) == (r & 1):
                triangles += [(d, d + n + 2, d + n + 1), (d, d + 1, d + n + 2)]
            else:
                triangles += [(d, d + 1, d + n + 1), (d + n + 1, d + 1, d + n + 2)]
    return np.array(positions), np.array(normals), np.array(uvs), np.array(triangles)


def sphere():
    """Positions, normals, texture coordinates and triangles of the sphere, as built."""
    slices, rings = params.SPHERE_SLICES, params.SPHERE_RINGS
    centre, radius = np.array(params.SPHERE_CENTER, F32), F32(params.SPHERE_RADIUS)
    phi_step, theta_step = F32(F32(3.1415927) / F32(slices)), F32(F32(6.2831855) / F32(rings))
    positions, normals, uvs = [], [], []
    phi = F32(-1.5707964)  # advanced, never reset
    for j in range(slices + 1):
        theta = F32(0.0)
        for i in range(rings + 1):
            angle = F32(0.0) if i == rings else theta  # the ring closes exactly
            normal = np.array([math.cos(phi) * math.cos(angle), math.cos(phi) * math.sin(angle), math.sin(phi)])
            normals.append(normal)
            positions.append(centre + radius * normal)
            uvs.append((i / rings, j / slices))
            theta = F32(theta + theta_step)
        phi = F32(phi + phi_step)
    triangles = []
    for j in range(slices):
        for i in range(rings):
            a = j * (rings + 1) + i
            b = a + rings + 1
            triangles += [(b, a, b + 1), (b + 1, a, a + 1)]
    return np.array(positions), np.array(normals), np.array(uvs), np.array(triangles)


def transformation(translation, angles, k=1.0):
    """The model matrix of a translation, Euler angles and a uniform scale (rows, 3 x 4)."""
    cx, sx = math.cos(angles[0]), math.sin(angles[0])
    cy, sy = math.cos(angles[1]), math.sin(angles[1])
    cz, sz = math.cos(angles[2]), math.sin(angles[2])
    return np.array([
        [k * (cy * cz - sz * sx * sy), k * (cz * sx * sy + sz * cy), -k * cx * sy, translation[0]],
        [-k * cx * sz, k * cx * cz, k * sx, translation[1]],
        [k * (cy * sx * sz + sy * cz), k * (sz * sy - sx * cy * cz), k * cy * cx, translation[2]]])


def normalised(v):
    return v / np.linalg.norm(v)


def look_at(eye, target, up):
    """The view matrix (rows, 3 x 4): x right, y up, z forward."""
    eye = np.array(eye)
    f = normalised(np.array(target) - eye)
    r = normalised(np.cross(up, f))
    u = normalised(np.cross(f, r))
    return np.array([[*r, -eye @ r], [*u, -eye @ u], [*f, -eye @ f]])


# ---- Lighting ------------------------------------------------------------------------

def light_bytes(colour):
    """A light colour as the engine keeps it: bytes, each channel clamped and rounded down."""
    return np.array([math.floor(min(max(c, 0.0), 1.0) * 255.0) for c in colour], np.float64)


def lit(normals):
    """The lit colour of each vertex: ambient plus max(0, N . -direction) x colour."""
    ambient = light_bytes(params.AMBIENT_COLOR) * params.AMBIENT_INTENSITY / 255.0
    colour = light_bytes(params.LIGHT_COLOR) * params.LIGHT_INTENSITY / 255.0
    direction = np.array(params.LIGHT_DIRECTION)
    diffuse = np.maximum(0.0, -(normals / np.linalg.norm(normals, axis=1)[:, None]) @ direction)
    return ambient + diffuse[:, None] * colour


# ---- Rasterising ---------------------------------------------------------------------

class Frame:
    def __init__(self, width, height, clear_argb):
        self.width, self.height = width, height
        self.colour = np.empty((height, width, 3), np.float64)
        self.colour[:] = [(clear_argb >> s) & 0xFF for s in (16, 8, 0)]
        self.nearness = np.zeros((height, width))  # 1 / w; larger is nearer, 0 is empty

    def draw(self, clip, colours, uvs, triangles, texture):
        """Draws triangles given their clip-space (x, y, w), vertex colours and texture coordinates."""
        inv_w = 1.0 / clip[:, 2]
        # As on Direct3D 9, pixel (x, y) takes its sample at (x, y) of the screen.
        sx = (clip[:, 0] * inv_w + 1.0) * 0.5 * self.width
        sy = (1.0 - clip[:, 1] * inv_w) * 0.5 * self.height
        size = texture.shape[0]
        for tri in triangles:
            xs, ys = sx[tri], sy[tri]
            x0, x1 = max(int(math.ceil(xs.min())), 0), min(int(math.floor(xs.max())), self.width - 1)
            y0, y1 = max(int(math.ceil(ys.min())), 0), min(int(math.floor(ys.max())), self.height - 1)
            if x0 > x1 or y0 > y1:
                continue
            area = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0])
            if area == 0.0:
                continue
            px, py = np.meshgrid(np.arange(x0, x1 + 1, dtype=np.float64), np.arange(y0, y1 + 1, dtype=np.float64))
            b = np.empty((3,) + px.shape)
            for k in range(3):
                i, j = tri[(k + 1) % 3], tri[(k + 2) % 3]
                b[k] = ((sx[j] - sx[i]) * (py - sy[i]) - (px - sx[i]) * (sy[j] - sy[i])) / area
            inside = (b >= 0.0).all(axis=0)
            if not inside.any():
                continue
            weights = b * inv_w[tri][:, None, None]  # perspective-correct weights
            nearness = weights.sum(axis=0)
            window = (slice(y0, y1 + 1), slice(x0, x1 + 1))
            draw = inside & (nearness > self.nearness[window])
            if not draw.any():
                continue
            weights = weights / nearness
            colour = np.einsum("kyx,kc->yxc", weights, colours[tri])
            uv = np.einsum("kyx,kc->yxc", weights, uvs[tri])
            tx = np.clip(np.floor(uv[:, :, 0] * size), 0, size - 1).astype(int)
            ty = np.clip(np.floor(uv[:, :, 1] * size), 0, size - 1).astype(int)
            texel = texture[ty, tx] / 255.0
            shaded = np.clip(colour, 0.0, 1.0) * texel * 255.0
            self.colour[window][draw] = shaded[draw]
            self.nearness[window][draw] = nearness[draw]

    def pixels(self):
        return np.clip(np.floor(self.colour + 0.5), 0, 255).astype(np.uint8)


def render(frame_number):
    t = params.frame_time(frame_number)
    hills = channels(params.hills, params.HILLS_SIZE)
    texture = channels(params.pattern, params.TEXTURE_SIZE)[:, :, 1:]

    view = look_at(params.camera_eye(t), params.CAMERA_TARGET, params.CAMERA_UP)
    fov, depth = 1.3089969, 100000.0
    aspect = params.WIDTH / params.HEIGHT
    half_h = math.tan(fov / 2) * depth / math.sqrt(aspect * aspect + 1)
    half_w = half_h * aspect
    projection = np.array([[depth / half_w, 0, 0], [0, depth / half_h, 0], [0, 0, 1.0]]) / depth

    frame = Frame(params.WIDTH, params.HEIGHT, params.CLEAR_COLOR)
    sphere_model = transformation(params.SPHERE_POSITION, params.sphere_rotation(t))
    for (positions, normals, uvs, triangles), model in (
            (height_field(hills), np.hstack([np.eye(3), np.zeros((3, 1))])),
            (sphere(), sphere_model)):
        world = positions @ model[:, :3].T + model[:, 3]
        world_normals = normals @ model[:, :3].T
        eye_space = world @ view[:, :3].T + view[:, 3]
        if (eye_space[:, 2] <= depth / 8192).any():
            raise SystemExit("reference: the scene reaches the camera's near plane")
        frame.draw(eye_space @ projection.T, lit(world_normals), uvs, triangles, texture)
    return frame.pixels(), sum(len(m[3]) for m in (height_field(hills), sphere()))


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit("usage: reference.py frame.tga [frame number, default 30]")
    path = sys.argv[1]
    frame_number = int(sys.argv[2]) if len(sys.argv) == 3 else 30
    got = read_tga(path).astype(np.int32)
    expected, _ = render(frame_number)
    if got.shape != expected.shape:
        raise SystemExit(f"reference: {path} is {got.shape[1]}x{got.shape[0]}, "
                         f"not {expected.shape[1]}x{expected.shape[0]}")
    difference = np.abs(got - expected.astype(np.int32))
    close = (difference <= CLOSE_LEVELS).all(axis=2).mean()
    mean = difference.mean()
    ok = close >= CLOSE_SHARE and mean <= MEAN_LIMIT
    print(f"reference: {100 * close:.2f} % of pixels within {CLOSE_LEVELS} levels (at least "
          f"{100 * CLOSE_SHARE:.0f} %), mean absolute difference {mean:.3f} (at most {MEAN_LIMIT})")
    if not ok:
        diff_path = os.path.splitext(path)[0] + "-diff.tga"
        write_tga(diff_path, np.clip(difference * 8, 0, 255).astype(np.uint8))
        print(f"reference: FAILED; the difference (x8) is in {diff_path}")
        raise SystemExit(1)
    print("reference: passed")


if __name__ == "__main__":
    main()
