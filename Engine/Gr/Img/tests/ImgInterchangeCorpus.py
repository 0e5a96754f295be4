"""Image files as other tools write them, made at test time, and other tools' decodings.

  make DIR     writes a corpus into DIR with Pillow, ImageMagick, cjpeg and struct, each
               file with NAME.pil (Pillow's decoding, ImageMagick's where Pillow reads
               the file wrongly, or the pixels written where neither reads it) and a
               line "NAME TOLERANCE MODE" in DIR/list
  pages DIR    writes a paletted DCX of three pages, each of its own palette, with
               ImageMagick as DIR/pages.dcx, and ImageMagick's decoding of page i as
               DIR/pages.dcx.i
  refused DIR  writes files the library does not read (Pillow, ImageMagick, cjpeg),
               each with a line "NAME|REASON" in DIR/refused
  read FILE    writes FILE.pil (Pillow's decoding) and FILE.im (ImageMagick's)

A decoding is the width and height as two 32-bit little-endian numbers, then RGBA bytes.
"""
import os
import struct
import subprocess
import sys

from PIL import Image

WIDTH, HEIGHT = 37, 23  # odd, so that padded rows and lines show


def pattern(width, height):
    """RGBA pixels with gradients, noise and flat runs (which run-length coders meet)."""
    seed = 12345
    out = []
    for y in range(height):
        for x in range(width):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            if (y // 4) % 3 == 1:
                px = (200, 40, 90, 255)
            elif x > width // 2 and y % 5 < 2:
                px = (x * 6 & 255, 30, y * 11 & 255, 255)
            else:
                px = ((x * 7 + y) & 255, (y * 9) & 255, (seed >> 16) & 255, (x * 13 + y * 5) & 255)
            out.append(px)
    image = Image.new("RGBA", (width, height))
    image.putdata(out)
    return image


def decoding(path):
    image = Image.open(path)
    image.load()
    rgba = image.convert("RGBA")
    return struct.pack("<II", *rgba.size) + rgba.tobytes()


def magick(*args):
    subprocess.run(["convert", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def magick_decoding(path):
    """ImageMagick's decoding of one image (PATH[N] for page N); raises
    subprocess.CalledProcessError when it does not read it."""
    size = subprocess.run(["identify", "-format", "%w %h\\n", path], capture_output=True, text=True, check=True)
    pixels = subprocess.run(["convert", path, "-auto-orient", "-depth", "8", "rgba:-"], capture_output=True, check=True)
    width, height = (int(v) for v in size.stdout.split("\n")[0].split())
    return struct.pack("<II", width, height) + pixels.stdout


def texel_dds(path, image, texel, code=0, bits=0, masks=(0, 0, 0, 0)):
    """A DDS file of a Direct3D 9 format number (FourCC field), or else of a bit count and
    red, green, blue and alpha masks; texel(r, g, b, a) gives each pixel's bytes. Returns
    the decoding at the format's precision."""
    flags = 0x4 if code else 0x40 | (0x1 if masks[3] else 0)
    header = struct.pack("<4sIIIIIII44xIIIIIIIII16x", b"DDS ", 124, 0x100F, image.height, image.width,
                         len(texel(0, 0, 0, 0)[0]) * image.width, 0, 0, 32, flags, code, bits, *masks, 0x1000)
    data, decoded = [], []
    for r, g, b, a in image.getdata():
        raw, back = texel(r, g, b, a)
        data.append(raw)
        decoded.append(bytes(back))
    with open(path, "wb") as f:
        f.write(header + b"".join(data))
    return struct.pack("<II", image.width, image.height) + b"".join(decoded)


def widen(v, bits):
    """An 8-bit channel at `bits` bits (bit copies), and back to 8 by rounding as the
    library narrows: round(v * 255 / (2^bits - 1))."""
    top = (1 << bits) - 1
    wide = (v << (bits - 8) | v >> (16 - bits)) if bits > 8 else v >> (8 - bits)
    return wide, (wide * 255 * 2 + top) // (2 * top)


def a16b16g16r16(r, g, b, a):
    """Red in the low word."""
    return struct.pack("<HHHH", r * 257, g * 257, b * 257, a * 257), (r, g, b, a)


def a2b10g10r10(r, g, b, a):
    """Red in the low ten bits."""
    (r10, r8), (g10, g8), (b10, b8), (a2, a8) = widen(r, 10), widen(g, 10), widen(b, 10), widen(a, 2)
    return struct.pack("<I", r10 | g10 << 10 | b10 << 20 | a2 << 30), (r8, g8, b8, a8)


def a2r10g10b10(r, g, b, a):
    """Blue in the low ten bits."""
    (r10, r8), (g10, g8), (b10, b8), (a2, a8) = widen(r, 10), widen(g, 10), widen(b, 10), widen(a, 2)
    return struct.pack("<I", b10 | g10 << 10 | r10 << 20 | a2 << 30), (r8, g8, b8, a8)


def dxt_dds(path, fourcc, blocks, width, height):
    """A DDS file of hand-made blocks (color0 <= color1 in many of them)."""
    header = struct.pack("<4sIIIIIII44xII4s20xI16x", b"DDS ", 124, 0x81007, height, width,
                         len(blocks[0]) * (width // 4), 0, 0, 32, 4, fourcc, 0x1000)
    with open(path, "wb") as f:
        f.write(header + b"".join(blocks))


def hand_blocks(fourcc, count):
    seed = 99
    blocks = []
    for i in range(count):
        seed = (seed * 69069 + 1) & 0xFFFFFFFF
        c0, c1 = seed & 0xFFFF, seed >> 16
        if i % 2:
            c0, c1 = min(c0, c1), max(c0, c1)  # the three-colour order of DXT1
        colour = struct.pack("<HHI", c0, c1, (seed * 2654435761) & 0xFFFFFFFF)
        if fourcc == b"DXT3":
            alpha = struct.pack("<Q", (seed * 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF)
        else:
            alpha = bytes([seed & 255, (seed >> 8) & 255]) + struct.pack("<Q", seed * 40503)[:6]
        blocks.append(alpha + colour)
    return blocks


def make(directory):
    os.chdir(directory)
    rgba = pattern(WIDTH, HEIGHT)
    rgb = rgba.convert("RGB")
    grey = rgba.convert("L")
    paletted = rgb.quantize(200)
    even = pattern(WIDTH + 1, HEIGHT).convert("RGB")
    rgba.save("src-rgba.png")
    rgb.save("src-rgb.png")
    grey.save("src-grey.png")
    rgb.crop((0, 0, 32, 20)).save("src-dxt.png")
    rgba.crop((0, 0, 32, 20)).save("src-dxt-alpha.png")
    entries = []

    def pil(name, image, tolerance=0, mode="rgba", **options):
        image.save(name, **options)
        entries.append((name, tolerance, mode))

    def im(name, args, tolerance=0, mode="rgba", coder=""):
        magick(*args, coder + name)
        entries.append((name, tolerance, mode))

    # TGA: raw and run-length, both origins, true colour, grey and colour-mapped.
    for rle in (False, True):
        for origin, orientation in (("bl", -1), ("tl", 1)):
            tag = ("rle" if rle else "raw") + "-" + origin
            pil("tga-rgba-%s.tga" % tag, rgba, rle=rle, orientation=orientation)
            pil("tga-rgb-%s.tga" % tag, rgb, rle=rle, orientation=orientation)
            pil("tga-grey-%s.tga" % tag, grey, rle=rle, orientation=orientation)
            pil("tga-p-%s.tga" % tag, paletted, rle=rle, orientation=orientation)
    im("tga-im-raw.tga", ["src-rgba.png", "-compress", "none"])
    im("tga-im-rle.tga", ["src-rgba.png", "-compress", "RLE"])
    # BMP: 8, 16, 24 and 32 bits, bit fields, run-length 8-bit.
    pil("bmp-p8.bmp", paletted)
    pil("bmp-24.bmp", rgb)
    pil("bmp-32.bmp", rgba)
    im("bmp-16-555.bmp", ["src-rgb.png", "-define", "bmp:subtype=RGB555"], 1)
    im("bmp-16-565.bmp", ["src-rgb.png", "-define", "bmp:subtype=RGB565"], 1)
    im("bmp-fields-argb.bmp", ["src-rgba.png", "-define", "bmp:subtype=ARGB8888"])
    im("bmp-rle8.bmp", ["src-rgb.png", "-colors", "200", "-type", "Palette", "-compress", "RLE"], coder="BMP3:")
    # 1- and 4-bit palettes, and the OS/2 1.x header of 12 bytes.
    pil("bmp-1.bmp", rgb.convert("1"))
    im("bmp-im-1.bmp", ["src-rgb.png", "-colors", "2", "-type", "Palette"], coder="BMP3:")
    im("bmp-im-4.bmp", ["src-rgb.png", "-colors", "16", "-type", "Palette"], coder="BMP3:")
    im("bmp-os2-4.bmp", ["src-rgb.png", "-colors", "16", "-type", "Palette"], coder="BMP2:")
    im("bmp-os2-24.bmp", ["src-rgb.png", "-type", "TrueColor"], coder="BMP2:")
    # PCX: odd and even widths; colour-mapped, grey and RGB.
    pil("pcx-p-odd.pcx", paletted)
    pil("pcx-grey-odd.pcx", grey)
    pil("pcx-rgb-odd.pcx", rgb)
    pil("pcx-rgb-even.pcx", even)
    pil("pcx-p-even.pcx", even.quantize(100))
    im("pcx-im-rgb.pcx", ["src-rgb.png"])
    # GIF: plain, interlaced, transparent.
    pil("gif-plain.gif", paletted, interlace=False)
    pil("gif-interlaced.gif", paletted, interlace=True)
    pil("gif-transparent.gif", paletted, mode="rgb", interlace=False, transparency=5)
    im("gif-im-interlaced.gif", ["src-rgb.png", "-interlace", "GIF"])
    # Looping animations, as both tools write them: the first frame is read.
    pil("gif-loop.gif", paletted, save_all=True, append_images=[grey.convert("P")], loop=0, duration=100)
    im("gif-im-loop.gif", ["src-rgb.png", "src-grey.png", "-loop", "0"])
    # PSD: raw and run-length; grey, RGB and RGBA.
    for compress in ("None", "RLE"):
        tag = compress.lower()
        im("psd-rgb-%s.psd" % tag, ["src-rgb.png", "-compress", compress])
        im("psd-rgba-%s.psd" % tag, ["src-rgba.png", "-compress", compress])
        im("psd-grey-%s.psd" % tag, ["src-grey.png", "-compress", compress])
    # DDS: DXT1, DXT3 and DXT5 from ImageMagick, and blocks in every colour order.
    for kind in ("dxt1", "dxt3", "dxt5"):
        source = "src-dxt.png" if kind == "dxt1" else "src-dxt-alpha.png"
        im("dds-%s.dds" % kind, [source, "-define", "dds:compression=" + kind, "-define", "dds:mipmaps=0"], 1)
    for fourcc in (b"DXT1", b"DXT3", b"DXT5"):
        name = "dds-hand-%s.dds" % fourcc.decode().lower()
        blocks = hand_blocks(fourcc, 8 * 5)
        if fourcc == b"DXT1":
            blocks = [b[8:] for b in blocks]
        dxt_dds(name, fourcc, blocks, 32, 20)
        entries.append((name, 1, "rgba"))  # 5- and 6-bit ends expand by rounding here
    # Uncompressed DDS described by masks: 32-bit ARGB and 24-bit RGB from both tools.
    pil("dds-rgba.dds", rgba)
    pil("dds-rgb.dds", rgb)
    im("dds-im-argb.dds", ["src-rgba.png", "-define", "dds:compression=none", "-define", "dds:mipmaps=0"])
    im("dds-im-rgb.dds", ["src-rgb.png", "-define", "dds:compression=none", "-define", "dds:mipmaps=0"])
    # DDS by Direct3D 9 format number, red in the low bits (no reader here takes them).
    expected = {}
    for name, code, texel in (("dds-a16b16g16r16.dds", 36, a16b16g16r16), ("dds-a2b10g10r10.dds", 31, a2b10g10r10)):
        expected[name] = texel_dds(name, rgba, texel, code=code)
        entries.append((name, 0, "rgba"))
    # 10:10:10:2 described by masks instead, in either order of red and blue.
    for name, masks, texel in (("dds-masks-a2b10g10r10.dds", (0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000), a2b10g10r10),
                               ("dds-masks-a2r10g10b10.dds", (0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000), a2r10g10b10)):
        expected[name] = texel_dds(name, rgba, texel, bits=32, masks=masks)
        entries.append((name, 0, "rgba"))
    # A paletted DCX of several pages: Pillow reads a one-plane page's pixels from the
    # wrong offset, so ImageMagick's decoding of page 0 is the reference.
    make_pages("dcx-im-pages.dcx")
    expected["dcx-im-pages.dcx"] = magick_decoding("dcx-im-pages.dcx[0]")
    entries.append(("dcx-im-pages.dcx", 0, "rgba"))
    # Baseline JPEG in several subsamplings, and grey.
    for sampling, tag in ((0, "444"), (1, "422"), (2, "420")):
        pil("jpeg-%s.jpg" % tag, rgb, 3, quality=90, subsampling=sampling)
    pil("jpeg-grey.jpg", grey, 3, quality=90)
    im("jpeg-im-420.jpg", ["src-rgb.png", "-quality", "85", "-sampling-factor", "2x2"], 3)
    # Stored in RGB, without the colour conversion (an Adobe segment of transform 0 and
    # the component ids R, G, B).
    rgb.save("src-rgb.ppm")
    with open("jpeg-cjpeg-rgb.jpg", "wb") as out:
        subprocess.run(["cjpeg", "-rgb", "-quality", "90", "src-rgb.ppm"], check=True, stdout=out)
    entries.append(("jpeg-cjpeg-rgb.jpg", 3, "rgba"))
    # The same without its Adobe segment: the component ids alone tell RGB.
    with open("jpeg-cjpeg-rgb.jpg", "rb") as f:
        data = f.read()
    at = data.index(b"\xff\xee")
    with open("jpeg-cjpeg-rgb-ids.jpg", "wb") as f:
        f.write(data[:at] + data[at + 2 + struct.unpack(">H", data[at + 2:at + 4])[0]:])
    entries.append(("jpeg-cjpeg-rgb-ids.jpg", 3, "rgba"))

    with open("list", "w") as listing:
        for name, tolerance, mode in entries:
            with open(name + ".pil", "wb") as f:
                f.write(expected[name] if name in expected else decoding(name))
            listing.write("%s %d %s\n" % (name, tolerance, mode))


def make_pages(path):
    """Three pages halving in size, each quantised to a palette of its own, as tools
    write mip chains."""
    source = pattern(WIDTH, HEIGHT).convert("RGB")
    source.save("src-pages.png")
    magick("src-pages.png", "-colors", "200", "-type", "Palette",
           "(", "src-pages.png", "-resize", "%dx%d!" % (WIDTH // 2, HEIGHT // 2), "-colors", "60", "-type", "Palette", ")",
           "(", "src-pages.png", "-resize", "%dx%d!" % (WIDTH // 4, HEIGHT // 4), "-colors", "20", "-type", "Palette", ")",
           path)


def pages(directory):
    os.chdir(directory)
    make_pages("pages.dcx")
    for page in range(3):
        with open("pages.dcx.%d" % page, "wb") as f:
            f.write(magick_decoding("pages.dcx[%d]" % page))


def make_refused(directory):
    """Files of kinds the library knows but does not read, each with the reason its
    loaders give: "NAME|REASON" lines in DIR/refused."""
    os.chdir(directory)
    rgba = pattern(WIDTH, HEIGHT)
    rgb = rgba.convert("RGB")
    rgb.save("src-rgb.png")
    refused = []

    def refuse(name, reason, make_file):
        make_file(name)
        refused.append((name, reason))

    def cjpeg(*args):
        def run(name):
            rgb.save("src.ppm")
            with open(name, "wb") as out:
                subprocess.run(["cjpeg", *args, "src.ppm"], check=True, stdout=out, stderr=subprocess.DEVNULL)
        return run

    refuse("jpeg-progressive.jpg", "progressive JPEG is not read", lambda n: rgb.save(n, quality=90, progressive=True))
    refuse("jpeg-cmyk.jpg", "CMYK JPEG is not read", lambda n: rgb.convert("CMYK").save(n, quality=90))
    refuse("jpeg-arithmetic.jpg", "arithmetic-coded JPEG is not read", cjpeg("-arithmetic"))
    refuse("jpeg-quality-5.jpg", "JPEG with 16-bit quantisation tables is not read", cjpeg("-quality", "5"))
    refuse("psd-16.psd", "16-bit PSD is not read", lambda n: magick("src-rgb.png", "-depth", "16", n))
    refuse("psd-cmyk.psd", "CMYK PSD is not read", lambda n: magick("src-rgb.png", "-colorspace", "CMYK", n))
    refuse("tga-grey-alpha.tga", "16-bit grey and alpha TGA is not read", lambda n: rgba.convert("LA").save(n))
    refuse("png.png", "PNG is read only from a .png name", lambda n: rgba.save(n))
    refuse("text.txt", "not an image file the library reads",
           lambda n: open(n, "w").write("plain text, not an image\n"))
    with open("refused", "w") as listing:
        for name, reason in refused:
            listing.write("%s|%s\n" % (name, reason))


def read(path):
    with open(path + ".pil", "wb") as f:
        try:
            f.write(decoding(path))
        except Exception as error:  # told to the test as an empty decoding
            sys.stderr.write("%s: %s\n" % (path, error))
    with open(path + ".im", "wb") as f:
        try:
            f.write(magick_decoding(path + "[0]"))
        except subprocess.CalledProcessError:  # an empty decoding too
            pass


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "refused":
        make_refused(sys.argv[2])
    elif sys.argv[1] == "pages":
        pages(sys.argv[2])
    elif sys.argv[1] == "read-pages":  # NAME COUNT: ImageMagick's decoding of each page into NAME.N
        for page in range(int(sys.argv[3])):
            with open("%s.%d" % (sys.argv[2], page), "wb") as f:
                f.write(magick_decoding("%s[%d]" % (sys.argv[2], page)))
    else:
        for name in sys.argv[2:]:
            read(name)
