// Drives a panel window holding one control of every kind (a timeline holding a curve and
// a nested form among them) with random clicks, drags, wheel turns, keys, characters,
// resizes, refreshes and time through the test driver (headless window system, virtual
// time), and with the calls a script makes on the timeline, the curve and the form, bad
// values included. Nothing may crash, leak or touch freed memory; at the end the bound
// text buffers are still terminated within their capacities and the form's points lie
// within 0..1.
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
#include "Services/Panel/PnCurve.h"
#include "Services/Panel/PnEdit.h"
#include "Services/Panel/PnForm.h"
#include "Services/Panel/PnLayout.h"
#include "Services/Panel/PnPanel.h"
#include "Services/Panel/PnPanelAdd.h"
#include "Services/Panel/PnTimeline.h"
#include "Services/Panel/PnToolTip.h"

using namespace NPanel;
using namespace Platform;

namespace {

// Hands out the input byte by byte. Once it is used up, Byte returns 0 and leaves p alone, so a
// step cut short still gets its operands, as zeros.
struct Reader {
    const uint8_t* p;
    size_t left;
    uint8_t Byte() {
        if (!left)
            return 0;
        --left;
        return *p++;
    }
    // Goes through int8_t, so 0xFF gives -1; the range is -128 to 127.
    int Signed() { return int(int8_t(Byte())); }
};

// A fixed little tree: the root, three folders, two of which hold two files.
class Node final : public IDirTreeNode {
public:
    // The name and the parent are kept as plain pointers. Add does not set the child's parent, so
    // both directions have to be given and must agree.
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
    // Writes the first pixel only, with the index repeated in its four bytes: 2 gives 0x02020202.
    void GetImage(void*, const char*, int index, u32* pixels) override { pixels[0] = u32(index) * 0x01010101u; }
    const wchar* GetToolTip(const char*, int index) override { return index & 1 ? u"odd \u00e9" : nullptr; }
    void OnActivate(const char*, int) override {}
    void OnHoverEnter(void*, const char*, int) override {}
    void OnHoverLeave(void*, const char*, int) override {}
};

// The index decides the grid cell, so a new control that needs one goes before "inroll" and raises
// GRID_COUNT. "list" has a cell too, though its parent is "scroll". Steps also pick by index, so a
// change here alters what a stored input does.
const char* const s_names[] = {"button", "check", "label",  "divider", "gap",     "image", "knob",   "slider",
                               "group",  "range", "rgroup", "spin",    "edit",    "box",   "roll",   "split",
                               "tabs",   "menu",  "column", "row",     "scroll",  "list",  "drop",   "images",
                               "tree",   "color", "pick",   "gr",      "timeline", "form", "inroll", "left",
                               "right",  "incol", "curve"};
constexpr unsigned NAME_COUNT = sizeof s_names / sizeof s_names[0];
constexpr unsigned GRID_COUNT = 30;  // the names after these are children of earlier ones

struct Key {
    unsigned scan;
    bool extended;
};
const Key s_keys[] = {{0x0F, false}, {0x1C, false}, {0x01, false}, {0x0E, false}, {0x53, true}, {0x48, true},
                      {0x50, true},  {0x4B, true},  {0x4D, true},  {0x47, true},  {0x4F, true}, {0x49, true},
                      {0x51, true},  {0x39, false}, {0x1E, false}, {0x2E, false}, {0x2F, false}, {0x2D, false}};

void MenuItem(void*, int, int, int) {}

// Numbers a script might pass, sane and not.
float AnyFloat(Reader& in) {
    // A first byte below 128 picks from this table by remainder: 10 gives NAN, 12 wraps to 0.
    // Larger ones give a finite quotient with a divisor of 1 to 16, such as -100 / 4 = -25.
    static const float s_special[] = {0, 1, -1, 0.5f, 1e5f, 100001, -1001, 1e7f, -1e9f, 1e30f, NAN, INFINITY};
    uint8_t b = in.Byte();
    if (b < 128)
        return s_special[b % (sizeof s_special / sizeof s_special[0])];
    return float(in.Signed()) / float(1 + in.Byte() % 16);
}

// The owner of the timeline's curve: applies the user's edits as a script does.
struct CurveOwner {
    HCurve curve = nullptr;
    // Raised before use, so the owner's ids start at 1. CurveCall uses ids 0 to 7 on the same
    // curve, so an id can be added twice.
    u32 nextId = 0;
    static void OnEvent(void* context, int event, const void* data) {
        auto* owner = static_cast<CurveOwner*>(context);
        // This event is read as a CurvePosition and the others as CurveEventPoints, so it has to
        // return before the cast below.
        if (event == CURVE_EVENT_ADD) {
            PnCurveAddPoint(owner->curve, ++owner->nextId, static_cast<const CurvePosition*>(data));
            return;
        }
        auto* points = static_cast<const CurveEventPoints*>(data);
        // A selection change leaves the points alone: the test on event ends the loop before its
        // first round. Whatever is not an add, select or remove is taken as a move.
        for (unsigned i = 0; event != CURVE_EVENT_SELECT && i < points->count; ++i) {
            if (event == CURVE_EVENT_REMOVE)
                PnCurveRemovePoint(owner->curve, points->ids[i]);
            else
                PnCurveMovePoint(owner->curve, points->ids[i], &points->positions[i]);
        }
    }
};

// Storage for the values the controls are bound to, and the handles the script calls need. Fill
// hands out pointers into it, so it has to outlive the panel. A copy would not work: its nodes
// would still point into the original.
struct Fixture {
    int checked = 0, tab = 0, listChoice = 1, dropChoice = 0, imageChoice = 0;
    float value = 0.5f, pair[2] = {0.25f, 0.75f}, knob = 0.3f, spin = 1.5f;
    // The sizes 8, 32 and 32 are repeated as capacities in Fill and in the final checks; all three
    // places must agree.
    wchar edit[8] = u"abc", box[32] = u"two\r\nlines", treeSelection[32] = {};
    u32 color = 0xFF336699, pickColor = 0x80FF0000;
    u32 pixels[4] = {0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFFFFFF};
    Node root{u"root", nullptr}, a{u"Alpha", &root}, b{u"beta", &root}, c{u"Gamma", &root};
    Node a1{u"a1", &a}, a2{u"a2", &a}, b1{u"b1", &b}, b2{u"B2", &b};
    Images images;
    HWND grWindow = nullptr;
    HTimeline timeline = nullptr;
    CurveOwner owner;
    IPanelForm* form = nullptr;
    TFArray<CurvePoint> formPoints;
    int formCheck = 0;
    float formValue = 0;

    Fixture() {
        root.Add(&a), root.Add(&b), root.Add(&c);
        a.Add(&a1), a.Add(&a2), b.Add(&b1), b.Add(&b2);
    }
};

LRESULT GrProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(window, message, wParam, lParam);
}

// Adds one control for each entry of s_names, a parent before its children because they refer to
// it by name. f.grWindow has to exist already.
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
    // Bound to the same float as the slider above, but its range goes down to -1 where the
    // slider's starts at 0, so one value can be inside one range and outside the other.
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
    f.timeline = PnTimelineCreate(panel, "timeline", nullptr, nullptr, nullptr);
    f.owner.curve = PnCurveCreate(panel, "curve", "timeline", CurveOwner::OnEvent, &f.owner, nullptr);
    PanelPlace(panel, "curve", PLACE_REL(PLACE_MIN, 1), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0),
               PLACE_REL(PLACE_MAX, 0));
    f.form = PanelAddForm(panel, "form", nullptr, nullptr, nullptr);
    f.formPoints.Add({7, 0.25f, 0.5f});
    f.form->BeginColumn();
    f.form->AddCheckBox(u"Check", 0, &f.formCheck, nullptr, nullptr);
    f.form->AddSlider(u"Slide", 0, 1, &f.formValue, nullptr, nullptr);
    f.form->AddCurve(u"Curve", 4, &f.formPoints, nullptr, nullptr, nullptr);
    f.form->End();
    // A grid of 4 columns whose right column stretches with the window.
    for (unsigned i = 0; i < GRID_COUNT; ++i) {
        // Index 5 gives x 100 and y 60, so the control spans 100 to 196 by 60 to 116. Index 7
        // starts at x 300 and ends 4 short of the right edge; in a window only 60 wide that end
        // lies left of the start.
        int x = int(i % 4) * 100, y = int(i / 4) * 60;
        u32 x1 = i % 4 == 3 ? PLACE_REL(PLACE_MAX, -4) : PLACE_REL(PLACE_MIN, x + 96);
        PanelPlace(panel, s_names[i], PLACE_REL(PLACE_MIN, x), PLACE_REL(PLACE_MIN, y), x1,
                   PLACE_REL(PLACE_MIN, y + 56));
    }
}

// x and y are client coordinates and the injected mouse takes screen ones, hence the conversion.
// The move comes first so that the button goes down at the new place. A double click is two press
// and release pairs before a single pump.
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

void TimelineCall(Fixture& f, Reader& in) {
    switch (in.Byte() % 4) {
    case 0: PnTimelineSetTime(f.timeline, AnyFloat(in)); break;
    case 1: PnTimelineSetScale(f.timeline, AnyFloat(in)); break;
    case 2: PnTimelineSetOriginAndNotify(f.timeline, AnyFloat(in)); break;
    default: PnTimelineSetHeaderWidth(f.timeline, in.Signed() * 4); break;
    }
}

void CurveCall(Fixture& f, Reader& in) {
    HCurve curve = f.owner.curve;
    u32 id = in.Byte() % 8;
    // These operands are read before the call is chosen, so they are used up even by a call that
    // ignores them. AnyFloat supplies them, so a pair can be reversed or hold NAN.
    CurvePosition p = {AnyFloat(in), AnyFloat(in)};
    float pair[2] = {AnyFloat(in), AnyFloat(in)};
    switch (in.Byte() % 7) {
    case 0: PnCurveAddPoint(curve, id, &p); break;
    case 1: PnCurveMovePoint(curve, id, &p); break;
    case 2: PnCurveRemovePoint(curve, id); break;
    case 3: PnCurveSetSelection(curve, 1, &id); break;
    case 4: PnCurveSetValueRange(curve, pair); break;
    case 5: PnCurveSetTimeRange(curve, pair); break;
    default: {
        float scales[2] = {AnyFloat(in), AnyFloat(in)};
        PnCurveSetView(curve, p.time, pair, scales);
        break;
    }
    }
}

// Nothing pairs the Begin calls with End, so the form can get an End with nothing open, or columns
// and roll-outs left open.
void FormCall(Fixture& f, Reader& in) {
    switch (in.Byte() % 7) {
    case 0: f.form->AddLabel(u"Label"); break;
    case 1: f.form->BeginRollOut(u"Roll"); break;
    case 2: f.form->BeginColumn(); break;
    case 3: f.form->End(); break;
    case 4: f.form->SetRollOutStates(in.Byte()), f.form->GetRollOutStates(); break;
    case 5: f.form->UpdateCurves(); break;
    default: f.form->Clear(); break;
    }
}

}  // namespace

// Fontconfig keeps its configuration caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// One run starts the headless driver, builds the panel, plays steps until the input or the panel's
// window is gone, tears everything down and then checks the bound data. The window system is shut
// down and virtual time switched off at the end of each run.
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
    // A step may leave the panel without its window, which ClickAt needs for its coordinates, so
    // this is tested before each step.
    while (in.left && PanelGetWindow(handle)) {
        // Read in each step, even by an opcode that has no use for a name, so operands start at
        // the third byte.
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
            // Printable ASCII only: 94 gives 0x7E, 95 wraps to 0x20.
            char text[2] = {char(0x20 + in.Byte() % 0x5F), 0};
            PanelDriverText(text);
            break;
        }
        case 5: {
            // Each side is 60 to 825, in steps of 3. Only a final byte of 0xFF maximises.
            int w = 60 + in.Byte() * 3, h = 60 + in.Byte() * 3;
            PanelSetPlacement(handle, 100, 100, w, h, in.Byte() == 0xFF);
            PanelDriverPump();
            break;
        }
        case 6: ClickAt(panel, in.Byte() * 2, in.Byte() * 2, in.Byte() % 3, in.Byte() & 1); break;
        case 7: PanelDriverAdvance(1 + in.Byte() % 600); break;
        default:
            switch (in.Byte() % 8) {
            case 0: PanelSetValue(handle, nullptr); break;
            case 1: PanelRollOutSetExpanded(handle, "roll", in.Byte() & 1); break;
            case 2: PanelSplitterSetPosition(handle, "split", in.Signed()); break;
            case 3: PanelImageListSetCount(handle, "images", in.Byte() % 40, in.Byte() & 1); break;
            case 4: TooltipSetText(tip, in.Byte() & 1 ? nullptr : u"\u00fc"); break;
            case 5: TimelineCall(f, in); break;
            case 6: CurveCall(f, in); break;
            default: FormCall(f, in); break;
            }
            // The calls above go straight to the controls and the tooltip; this delivers what they
            // queued before the next step begins.
            PanelDriverPump();
            break;
        }
    }
    // Runs whether or not the window is still there. The curve is closed before the timeline that
    // holds it, and the panel goes after its form, curve and timeline.
    HandleClose(tip);
    f.form->Release();
    HandleClose(f.owner.curve);
    HandleClose(f.timeline);
    PanelDestroy(handle);
    PanelDriverPump();
    CControl::SetFocus(nullptr);
    UserShutdown();
    PanelDriverVirtualTime(false);
    // Checked after the teardown, so that writes made while the controls are destroyed count as
    // well.
    if (!StrIsTerminated(f.edit, 8) || !StrIsTerminated(f.box, 32) || !StrIsTerminated(f.treeSelection, 32))
        abort();
    // 4 is the capacity that Fill gives to AddCurve.
    if (f.formPoints.Count() > 4)
        abort();
    // The range test is negated as a whole so that NAN fails: NAN >= 0 is false, so the negation
    // is true and aborts. Testing for below 0 or above 1 would let it through.
    for (unsigned i = 0; i < f.formPoints.Count(); ++i)
        if (!(f.formPoints[i].time >= 0 && f.formPoints[i].time <= 1 && f.formPoints[i].value >= 0 &&
              f.formPoints[i].value <= 1))
            abort();
    f.formPoints.Free();
    return 0;
}
