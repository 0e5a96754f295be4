// Drives a panel window holding one control of every kind with random clicks, drags,
// wheel turns, keys, characters, resizes, refreshes and time through the test driver
// (headless window system, virtual time). Nothing may crash, leak or touch freed memory;
// at the end the bound text buffers are still terminated within their capacities.
//
// Input: steps of one opcode byte and its operands.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Platform/User/UserInject.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnEdit.h"
#include "Services/Panel/PnLayout.h"
#include "Services/Panel/PnPanel.h"
#include "Services/Panel/PnPanelAdd.h"
#include "Services/Panel/PnToolTip.h"

using namespace NPanel;
using namespace Platform;

namespace {

struct Reader {
    const uint8_t* p;
    size_t left;
    uint8_t Byte() {
        if (!left)
            return 0;
        --left;
        return *p++;
    }
    int Signed() { return int(int8_t(Byte())); }
};

// A fixed little tree: the root, three folders, two of which hold two files.
class Node final : public IDirTreeNode {
public:
    Node(const wchar* name, Node* parent) : m_name(name), m_parent(parent) {}
    void Add(Node* child) { m_children.push_back(child); }
    void Collapse(int) override { m_expanded = false; }
    const wchar* GetName() override { return m_name; }
    bool HasChildren() override { return !m_children.empty(); }
    void GetChildren(TFArray<IDirTreeNode*>* out) override {
        for (Node* child : m_children)
            out->Add(child);
    }
    IDirTreeNode* GetParent() override { return m_parent; }
    void Expand(int) override { m_expanded = true; }
    bool IsExpanded(int) override { return m_expanded; }

private:
    const wchar* m_name;
    Node* m_parent;
    std::vector<Node*> m_children;
    bool m_expanded = false;
};

class Images final : public IImageListHandler {
public:
    void GetImage(void*, const char*, int index, u32* pixels) override { pixels[0] = u32(index) * 0x01010101u; }
    const wchar* GetToolTip(const char*, int index) override { return index & 1 ? u"odd \u00e9" : nullptr; }
    void OnActivate(const char*, int) override {}
    void OnHoverEnter(void*, const char*, int) override {}
    void OnHoverLeave(void*, const char*, int) override {}
};

const char* const s_names[] = {"button", "check", "label",  "divider", "gap",     "image", "knob",   "slider",
                               "group",  "range", "rgroup", "spin",    "edit",    "box",   "roll",   "split",
                               "tabs",   "menu",  "column", "row",     "scroll",  "list",  "drop",   "images",
                               "tree",   "color", "pick",   "gr",      "inroll",  "left",  "right",  "incol"};
constexpr unsigned NAME_COUNT = sizeof s_names / sizeof s_names[0];

struct Key {
    unsigned scan;
    bool extended;
};
const Key s_keys[] = {{0x0F, false}, {0x1C, false}, {0x01, false}, {0x0E, false}, {0x53, true}, {0x48, true},
                      {0x50, true},  {0x4B, true},  {0x4D, true},  {0x47, true},  {0x4F, true}, {0x49, true},
                      {0x51, true},  {0x39, false}, {0x1E, false}, {0x2E, false}, {0x2F, false}, {0x2D, false}};

void MenuItem(void*, int, int, int) {}

struct Fixture {
    int checked = 0, tab = 0, listChoice = 1, dropChoice = 0, imageChoice = 0;
    float value = 0.5f, pair[2] = {0.25f, 0.75f}, knob = 0.3f, spin = 1.5f;
    wchar edit[8] = u"abc", box[32] = u"two\r\nlines", treeSelection[32] = {};
    u32 color = 0xFF336699, pickColor = 0x80FF0000;
    u32 pixels[4] = {0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFFFFFF};
    Node root{u"root", nullptr}, a{u"Alpha", &root}, b{u"beta", &root}, c{u"Gamma", &root};
    Node a1{u"a1", &a}, a2{u"a2", &a}, b1{u"b1", &b}, b2{u"B2", &b};
    Images images;
    HWND grWindow = nullptr;

    Fixture() {
        root.Add(&a), root.Add(&b), root.Add(&c);
        a.Add(&a1), a.Add(&a2), b.Add(&b1), b.Add(&b2);
    }
};

LRESULT GrProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(window, message, wParam, lParam);
}

void Fill(HPanel panel, Fixture& f) {
    const wchar* texts[] = {u"b", u"c", u"a", u"delta", u"Echo"};
    Coord2u imageSize = {2, 2}, itemSize = {16, 12};
    PanelAddButton(panel, "button", nullptr, u"Button");
    PanelAddCheckBox(panel, "check", nullptr, CHECK_GROUP, &f.checked);
    PanelAddLabel(panel, "label", nullptr, u"Label");
    PanelAddDivider(panel, "divider", nullptr);
    PanelAddGap(panel, "gap", nullptr);
    PanelAddImage(panel, "image", nullptr, &imageSize, f.pixels);
    PanelAddKnob(panel, "knob", nullptr, &f.knob);
    PanelAddSlider(panel, "slider", nullptr, 0, 1, &f.value);
    PanelAddSliderGroup(panel, "group", nullptr, -1, 1, u"g", &f.value, 72, 64);
    PanelAddSliderRange(panel, "range", nullptr, 0, 1, f.pair);
    PanelAddSliderRangeGroup(panel, "rgroup", nullptr, 0, 1, u"r", f.pair, 72, 64);
    PanelAddSpinner(panel, "spin", nullptr, &f.spin, -5, 5, 2);
    PanelAddEdit(panel, "edit", nullptr, 8, f.edit, EDIT_DIGITS | EDIT_TOKEN);
    PanelAddEdit(panel, "box", nullptr, 32, f.box, EDIT_MULTILINE);
    PanelAddRollOut(panel, "roll", nullptr, u"Roll");
    PanelAddButton(panel, "inroll", "roll", u"in");
    PanelAddSplitter(panel, "split", nullptr, 40, SPLIT_VERTICAL);
    PanelAddLabel(panel, "left", "split", u"L");
    PanelAddLabel(panel, "right", "split", u"R");
    PanelAddTabs(panel, "tabs", nullptr, u"Tabs", 3, texts, &f.tab);
    PanelAddMenuBar(panel, "menu", nullptr, 3, texts, MenuItem, nullptr);
    PanelAddColumnLayout(panel, "column", nullptr);
    PanelAddCheckBox(panel, "incol", "column", 0, nullptr);
    PanelAddRowLayout(panel, "row", nullptr);
    PanelAddScrollView(panel, "scroll", nullptr);
    PanelAddList(panel, "list", "scroll", 5, texts, &f.listChoice, 0);
    PanelAddDropList(panel, "drop", nullptr, 5, texts, &f.dropChoice, 0);
    PanelAddImageList(panel, "images", nullptr, &itemSize, &f.imageChoice, nullptr);
    PanelImageListSetHandler(panel, "images", &f.images);
    PanelImageListSetCount(panel, "images", 20, 1);
    PanelAddDirTree(panel, "tree", nullptr, &f.root, 32, f.treeSelection, 0);
    PanelAddColor(panel, "color", nullptr, &f.color, 1);
    PanelAddColorPick(panel, "pick", nullptr, &f.pickColor, 1);
    PanelAddGrWindow(panel, f.grWindow, "gr", nullptr);
    // A grid of 4 columns whose right column stretches with the window.
    for (unsigned i = 0; i < NAME_COUNT; ++i) {
        if (i >= 28)
            continue;  // the children keep their parents' layout
        int x = int(i % 4) * 100, y = int(i / 4) * 60;
        u32 x1 = i % 4 == 3 ? PLACE_REL(PLACE_MAX, -4) : PLACE_REL(PLACE_MIN, x + 96);
        PanelPlace(panel, s_names[i], PLACE_REL(PLACE_MIN, x), PLACE_REL(PLACE_MIN, y), x1,
                   PLACE_REL(PLACE_MIN, y + 56));
    }
}

void ClickAt(CPanel* panel, int x, int y, unsigned button, bool doubleClick) {
    POINT p = {x, y};
    ClientToScreen(panel->GetHwnd(), &p);
    UserInjectMouseMove(p.x, p.y);
    for (int i = 0; i < (doubleClick ? 2 : 1); ++i) {
        UserInjectMouseButton(button, true);
        UserInjectMouseButton(button, false);
    }
    PanelDriverPump();
}

}  // namespace

// Fontconfig keeps its configuration caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048)
        return 0;
    if (!PanelDriverStart())
        abort();
    PanelDriverVirtualTime(true);
    Reader in = {data, size};
    Fixture f;
    HPanel handle = PanelCreate(u"fuzz", 420, 520, nullptr, nullptr, 0, nullptr);
    auto* panel = static_cast<CPanel*>(HandleGetObject(handle, HandleKey("panl")));
    RegisterClass(u"FuzzGr", GrProc, 0);
    f.grWindow = CreateWindowEx(0, u"FuzzGr", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 8, 8, panel->GetHwnd());
    Fill(handle, f);
    HTooltip tip = TooltipCreate(u"tip", nullptr, 0, panel->GetHwnd());
    PanelDriverPump();
    while (in.left && PanelGetWindow(handle)) {
        const char* name = s_names[in.Byte() % NAME_COUNT];
        switch (in.Byte() % 9) {
        case 0: PanelDriverClick(panel, name, in.Byte() % 3); break;
        case 1: PanelDriverDrag(panel, name, in.Signed(), in.Signed()); break;
        case 2: PanelDriverWheel(panel, name, in.Signed() < 0 ? -120 : 120); break;
        case 3: {
            const Key& key = s_keys[in.Byte() % (sizeof s_keys / sizeof s_keys[0])];
            PanelDriverKey(key.scan, key.extended, in.Byte() & 6);
            break;
        }
        case 4: {
            char text[2] = {char(0x20 + in.Byte() % 0x5F), 0};
            PanelDriverText(text);
            break;
        }
        case 5: {
            int w = 60 + in.Byte() * 3, h = 60 + in.Byte() * 3;
            PanelSetPlacement(handle, 100, 100, w, h, in.Byte() == 0xFF);
            PanelDriverPump();
            break;
        }
        case 6: ClickAt(panel, in.Byte() * 2, in.Byte() * 2, in.Byte() % 3, in.Byte() & 1); break;
        case 7: PanelDriverAdvance(1 + in.Byte() % 600); break;
        default:
            switch (in.Byte() % 5) {
            case 0: PanelSetValue(handle, nullptr); break;
            case 1: PanelRollOutSetExpanded(handle, "roll", in.Byte() & 1); break;
            case 2: PanelSplitterSetPosition(handle, "split", in.Signed()); break;
            case 3: PanelImageListSetCount(handle, "images", in.Byte() % 40, in.Byte() & 1); break;
            default: TooltipSetText(tip, in.Byte() & 1 ? nullptr : u"\u00fc"); break;
            }
            PanelDriverPump();
            break;
        }
    }
    HandleClose(tip);
    PanelDestroy(handle);
    PanelDriverPump();
    CControl::SetFocus(nullptr);
    UserShutdown();
    PanelDriverVirtualTime(false);
    if (!StrIsTerminated(f.edit, 8) || !StrIsTerminated(f.box, 32) || !StrIsTerminated(f.treeSelection, 32))
        abort();
    return 0;
}
