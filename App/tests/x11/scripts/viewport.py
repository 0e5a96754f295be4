# A viewport on a device window with a script brush that refers back to the viewport;
# "viewport: ready" on standard error once it has drawn.
import sys

import event
import gr
import viewport

device = gr.Device()
view = viewport.Viewport(None, device)


class Brush:
    def __init__(self, view):
        self.view = view

    def onMouseDown(self, stroke):
        return True


view.setBrush(Brush(view))
frames = [0]


def draw(position, target):
    device.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, (0.2, 0.3, 0.4, 1))


def advance(seconds):
    view.render(seconds, draw)
    device.present()
    frames[0] += 1
    if frames[0] == 5:
        sys.stderr.write("viewport: ready\n")
        sys.stderr.flush()


event.register(event.ADVANCE, advance)
