// Plays random keys, characters, pastes, clicks, focus changes and paints on a single-line
// edit of capacity 1 to 8: after every step the buffer stays terminated within its
// capacity and the caret, the anchor and the scroll position stay within the text.
//
// Input: byte 0 capacity (1 + b % 8), byte 1 flags (b % 32), then steps of one opcode
// byte and its operands.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Core/Basics/Str.h"
#include "Services/Clipboard/Clipboard.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnEdit.h"
#include "Services/Panel/fuzz/PanelFuzzReader.h"
#include "Services/Panel/tests/PnControlsTestRoot.h"

using namespace NPanel;

namespace {

const int s_keys[] = {KEY_ESCAPE, KEY_BACKSPACE, KEY_DELETE, KEY_RETURN, KEY_SPACE, KEY_TAB,
                      KEY_END,    KEY_HOME,      KEY_LEFT,   KEY_RIGHT,  KEY_UP,    'A'};

void Check(const CEdit& edit, const wchar* buffer, unsigned capacity) {
    if (!StrIsTerminated(buffer, capacity))
        abort();
    unsigned length = StrLen(buffer);
    if (edit.GetCaret() > length || edit.GetAnchor() > length || edit.GetScroll() > length) {
        fprintf(stderr, "length %u caret %u anchor %u scroll %u\n", length, edit.GetCaret(), edit.GetAnchor(),
                edit.GetScroll());
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    PanelFuzzReader in = {data, size};
    unsigned capacity = 1 + in.Byte() % 8;
    int flags = in.Byte() % 32;
    std::vector<wchar> buffer(capacity, 0);
    TestRoot root;
    auto* edit = root.Add(static_cast<CEdit*>(PnEditCreate(capacity, buffer.data(), flags)), 0, 0, 24, 20);
    while (in.left) {
        switch (in.Byte() % 6) {
        case 0: {
            int key = s_keys[in.Byte() % (sizeof s_keys / sizeof s_keys[0])];
            edit->OnKeyDown(key, in.Byte() & 7, 0);
            break;
        }
        case 1: {
            int code = in.Byte();
            code = code | in.Byte() << 8;
            edit->OnChar(code % 0x10000 < 3 ? CHAR_COPY + code % 3 : code, in.Byte() & 6);
            break;
        }
        case 2: {
            unsigned n = in.Byte() % 24;
            std::vector<wchar> text;
            for (unsigned i = 0; i < n; ++i)
                text.push_back(wchar(in.Byte() | in.Byte() << 8));
            text.push_back(0);
            ClipboardSetText(text.data());
            edit->OnChar(CHAR_PASTE, 0);
            break;
        }
        case 3: {
            Coord2i at = {in.Signed(), in.Signed()};
            switch (in.Byte() % 4) {
            case 0: edit->OnMouseDown(MOUSE_LEFT, 0, &at); break;
            case 1: edit->OnMouseMove(0, &at); break;
            case 2: edit->OnMouseUp(MOUSE_LEFT, 0, &at); break;
            default: edit->OnMouseDoubleClick(MOUSE_LEFT, 0, &at); break;
            }
            break;
        }
        case 4: CControl::SetFocus(in.Byte() & 1 ? edit : nullptr); break;
        default:
            if (in.Byte() & 1) {
                edit->Paint(&root.painter);
            } else {
                // The caller shortens its text.
                buffer[in.Byte() % capacity] = 0;
                edit->Refresh();
            }
            break;
        }
        root.Flush();
        Check(*edit, buffer.data(), capacity);
    }
    CControl::SetFocus(nullptr);
    return 0;
}
