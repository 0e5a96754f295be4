/*
 * Builds panels out of rows: an add operation makes up a name, adds the control under the
 * innermost open container and, as a rule, passes the outcome to Finish, which places it, sets its
 * callback and fits the window. Open must succeed first, since it makes the panel. The Begin calls
 * push a container whose name later rows use as their parent, and End pops it. Names are built in
 * one static buffer, so a second name overwrites the first. User edits of a curve come back
 * through OnCurveChange into the caller's point array, under ids from a counter shared by the
 * forms.
 */
#include "Services/Panel/PnForm.h"

#include <algorithm>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Services/Panel/PnChoosers.h"

namespace NPanelForm {

using namespace NPanel;
using Platform::wchar;

namespace {

// The highest point id known so far. OnCurveChange increments it before use, and AddCurve and
// UpdateCurves first raise it to the largest id in the caller's array, so a new point cannot
// repeat an id already there.
u32 s_nextPointId = 0;
char s_name[512];  // the answer of the add operations

// Distances from the near edge (MIN) and inward from the far edge (MAX): MAX(3) stores the offset
// -3, which is 3 pixels short of the far edge.
constexpr u32 MIN(int n) { return PLACE_REL(PLACE_MIN, n); }
constexpr u32 MAX(int n = 0) { return PLACE_REL(PLACE_MAX, -n); }

// A labelled row keeps 3 pixels between the label's right edge (70) and its field (73).
constexpr int LABEL_RIGHT = 70, ROW_LABEL_HEIGHT = 14, FIELD_LEFT = 73;
constexpr int CURVE_WIDTH = 419, CURVE_HEIGHT = 150;
constexpr int SLIDER_LABEL_WIDTH = 70, SLIDER_EDIT_WIDTH = 61;

// In-place sort of a point array by x; equal x in any order.
void SortByX(TFArray<CurvePoint>* points) {
    if (points->Count() >= 2)
        std::sort(points->Ptr(), points->Ptr() + points->Count(),
                  [](const CurvePoint& a, const CurvePoint& b) { return a.time < b.time; });
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

// One per curve control of a form: its owner's array and evaluation.
struct FormCurveData {
    // Null selects linear interpolation, see Evaluate.
    CurveEvaluate evaluate;
    void* user;
    HCurve curve;
    // Checked when the user adds a point; an array that arrives longer than this is not cut.
    unsigned maxPoints;
    // Belongs to the caller and must outlive the control. When null, the user's edits are ignored.
    TFArray<CurvePoint>* points;
};

// Reference counted: Open takes the first reference only when it succeeds, so a form whose Open
// failed is deleted directly by its creator. The panel and the curve controls hold raw pointers
// into the form as callback contexts, which is why the destructor closes them.
class CPanelForm : public TRefCounted<IPanelForm> {
public:
    CPanelForm(PanelCallback callback, void* user, unsigned flags) : m_callback(callback), m_user(user), m_flags(flags) {}
    ~CPanelForm() override;

    // Makes the form's panel: a window of its own (title) or nested in parent (name, under).
    bool Open(const wchar* title, Platform::HWND owner, HPanel parent, const char* name, const char* under);

    const char* AddButton(const wchar* text, ChangeCallback callback, void* user) override;
    const char* AddCheckBox(const wchar* text, int flags, int* bound, ChangeCallback callback, void* user) override;
    const char* AddColor(const wchar* text, u32* bound, int alpha, ChangeCallback callback, void* user) override;
    const char* AddCurve(const wchar* text, unsigned maxPoints, TFArray<CurvePoint>* points, CurveEvaluate evaluate,
                         ChangeCallback callback, void* user) override;
    const char* AddDirTree(const wchar* text, IDirTreeNode* root, unsigned bufferSize, wchar* selection, int height,
                           int flags, ChangeCallback callback, void* user) override;
    const char* AddDivider() override;
    const char* AddDropList(const wchar* text, unsigned count, const wchar* const* texts, int* bound, int flags,
                            ChangeCallback callback, void* user) override;
    const char* AddEdit(const wchar* text, unsigned capacity, wchar* buffer, int flags, ChangeCallback callback,
                        void* user) override;
    const char* AddEditButton(const wchar* text, unsigned capacity, wchar* buffer, int flags,
                              ChangeCallback callback, void* user) override;
    const char* AddSlider(const wchar* text, float minimum, float maximum, float* bound, ChangeCallback callback,
                          void* user) override;
    const char* AddSliderRange(const wchar* text, float minimum, float maximum, float* boundPair,
                               ChangeCallback callback, void* user) override;
    IPanelForm* AddForm(PanelCallback callback, void* user) override;
    const char* AddGap(int height) override;
    const char* AddImage(const wchar* text, const Coord2u* size, const u32* pixels) override;
    const char* AddImageList(const wchar* text, const Coord2u* itemSize, int* bound, unsigned count,
                             IImageListHandler* handler, unsigned rows, ChangeCallback callback, void* user) override;
    const char* AddLabel(const wchar* text) override;
    const char* AddList(unsigned count, const wchar* const* texts, int* bound, int height, bool sorted,
                        ChangeCallback callback, ListDoubleClickCallback doubleClick, void* user) override;
    bool BeginColumn() override;
    bool BeginRollOut(const wchar* title) override;
    bool BeginRow() override;
    bool BeginScroll() override;
    bool End() override;
    void UpdateCurves() override;
    // A null name addresses every control of the panel instead of a single one.
    void UpdateValues() override { PanelSetValue(m_panel, nullptr); }
    HPanel GetPanel() override { return m_panel; }
    const char* GetParentName() override { return m_parentName; }
    unsigned GetRollOutStates() override;
    bool IsClosed() override { return m_flags & FORM_FLAG_CLOSED; }
    void Clear() override;
    void SetRollOutStates(unsigned states) override;
    void Refresh() override { PanelSetValue(m_panel, nullptr); }

private:
    // The panel's events: a close marks the form closed, then the form's own callback
    // hears every event (and may still refuse the close).
    static int PanelFormCallback(void* user, unsigned event, int* args);
    static void OnCurveChange(void* context, int event, const void* data);
    static float Evaluate(void* context, float x, unsigned count, const CurvePoint* points);

    // The next name: the label (cut so that the suffix always fits) and "_<kind>_<n>".
    const char* Name(const wchar* label, const char* kind);
    // Places the control just added, sets its callback, fits the window; the name or null.
    const char* Finish(bool added, const char* name, u32 x0, u32 y0, u32 x1, u32 y1, ChangeCallback callback,
                       void* user);
    // The label of a row ("<text>_lbl_<n>" at 0, 0, 70, 14); false when refused.
    bool RowLabel(const wchar* text);
    bool Push(const char* name, bool added);
    // A field from a fixed left edge x0 to the far edge x1 widens the form's least width.
    void NoteFieldWidth(u32 x0, u32 x1);
    void FitWindow();
    void FreeCurves();

    PanelCallback m_callback;
    void* m_user;
    // Pointers rather than values, because each node's address is the callback context of its
    // curve and must not move when the list grows.
    TFArray<FormCurveData*> m_curves;
    unsigned m_flags;
    // Shared by every kind of name and never set back, so a number is not reused within the form,
    // even after Clear or a refused control.
    int m_counter = 0;
    int m_minWidth = 0;  // of the content: the widest row's least width
    HPanel m_panel = nullptr;
    // Null while rows go straight into the panel, otherwise it points into m_layoutStack.
    const char* m_parentName = nullptr;
    char m_layoutStack[MAX_LAYOUT_STACK_DEPTH][FORM_NAME_CHARS] = {};
    // Index of the innermost open container; 0 means none is open, and entry 0 of the stack is
    // never written.
    int m_parentStackIndex = 0;
    // The names of the roll-outs in the order they were opened; the position is the bit number in
    // GetRollOutStates and SetRollOutStates.
    TFArray<TFArray<char>> m_rollOuts;
};

// Curves are closed before the panel that holds them, while their nodes still exist. The roll-out
// names own separate storage and are freed one by one before the array that lists them.
CPanelForm::~CPanelForm() {
    FreeCurves();
    if (m_panel)
        HandleClose(m_panel);
    for (unsigned i = 0; i < m_rollOuts.Count(); ++i)
        m_rollOuts[i].Free();
    m_rollOuts.Free();
    m_curves.Free();
}

// With a parent the panel is nested and title and owner are unused; without one a tool window is
// made and name and under are unused. On failure no reference is taken and m_panel stays null,
// which the destructor allows for.
bool CPanelForm::Open(const wchar* title, Platform::HWND owner, HPanel parent, const char* name, const char* under) {
    m_rollOuts.SetGrowStep(16);
    if (parent)
        m_panel = PanelAddPanel(parent, PanelFormCallback, this, name, under);
    else
        m_panel = PanelCreate(title, 256, 0, PanelFormCallback, this, PANEL_FLAG_TOOL_WINDOW, owner);
    if (!m_panel)
        return false;
    AddRef();
    return true;
}

int CPanelForm::PanelFormCallback(void* user, unsigned event, int* args) {
    auto* form = static_cast<CPanelForm*>(user);
    // Set before the form's callback runs, so IsClosed already answers true inside it.
    if (event == EVENT_CLOSE)
        form->m_flags |= FORM_FLAG_CLOSED;
    return form->m_callback ? form->m_callback(form->m_user, event, args) : 0;
}

// ---- Names and rows --------------------------------------------------------------------------

const char* CPanelForm::Name(const wchar* label, const char* kind) {
    char suffix[32];
    // For the label "Size", kind "sld" and counter 7 the suffix is "_sld_7", 6 characters, which
    // leaves the label a limit of 64 - 6 = 58. The bound matters because names are copied into
    // FORM_NAME_CHARS buffers by Push and AddEditButton.
    StrPrintf(suffix, sizeof suffix, "_%s_%d", kind, m_counter++);
    // Narrow text is UTF-8 here; the label is cut between characters, never inside one.
    unsigned n = label ? StrUtf16ToSystem(s_name, label, FORM_NAME_CHARS - StrLen(suffix)) : 0;
    // Written from the label's end, so it replaces the terminator there. A null label gives n = 0
    // and the name is the suffix alone.
    StrPrintf(s_name + n, sizeof s_name - n, "%s", suffix);
    return s_name;
}

// Leaves the label's name in s_name, so a caller must make its control's name after this call. It
// does not fit the window; the Finish of the control that follows does.
bool CPanelForm::RowLabel(const wchar* text) {
    const char* name = Name(text, "lbl");
    return PanelAddLabel(m_panel, name, m_parentName, text) &&
           PanelPlace(m_panel, name, MIN(0), MIN(0), MIN(LABEL_RIGHT), MIN(ROW_LABEL_HEIGHT));
}

// The control has already been added when this runs: the caller evaluates the add call as the
// first argument. The name comes back as the same pointer, still into the shared buffer.
const char* CPanelForm::Finish(bool added, const char* name, u32 x0, u32 y0, u32 x1, u32 y1, ChangeCallback callback,
                               void* user) {
    if (!added || !PanelPlace(m_panel, name, x0, y0, x1, y1))
        return nullptr;
    if (callback)
        PanelSetCallback(m_panel, name, callback, user);
    // Must come before FitWindow, which reads the width recorded here.
    NoteFieldWidth(x0, x1);
    FitWindow();
    return name;
}

// Counts only fields that run from a fixed left edge to the far edge, since their offsets alone
// give no width. A drop list from 73 to MAX(3) needs 73 + 100 + 3 = 176. A negative left edge
// counts as 0, so a list from -1 to MAX(3) needs 103.
void CPanelForm::NoteFieldWidth(u32 x0, u32 x1) {
    if (PLACE_KIND(x0) != PLACE_MIN || PLACE_KIND(x1) != PLACE_MAX)
        return;
    m_minWidth = std::max(m_minWidth, std::max(PLACE_OFFSET(x0), 0) + FORM_MIN_FIELD_WIDTH - PLACE_OFFSET(x1));
}

// Nested forms have no window and return at once. The window's position is kept, and it may shrink
// as well as grow.
void CPanelForm::FitWindow() {
    if (!(m_flags & FORM_FLAG_WINDOW))
        return;
    Platform::RECT client = {0, 0, 0, 0};
    Platform::GetClientRect(PanelGetWindow(m_panel), &client);
    int x = 0, y = 0, width = 0, height = 0, maximized = 0, preferredWidth = 0, preferredHeight = 0;
    PanelGetPlacement(m_panel, &x, &y, &width, &height, &maximized);
    PanelGetPreferredSize(m_panel, nullptr, &preferredWidth, &preferredHeight);
    // A panel without any preferred width gets the empty width of 384; the height has no such
    // substitute.
    if (!preferredWidth)
        preferredWidth = FORM_EMPTY_WIDTH;
    preferredWidth = std::max(preferredWidth, m_minWidth);
    // Outer size minus client size is the frame, which is added back around the content. With an
    // outer width of 272, a client width of 256, a preferred width of 200 and m_minWidth 176, the
    // new width is 16 + 200 + 4 = 220.
    PanelSetPlacement(m_panel, x, y, width - (client.right - client.left) + preferredWidth + FORM_SPARE,
                      height - (client.bottom - client.top) + preferredHeight + FORM_SPARE, 0);
}

// ---- Add operations --------------------------------------------------------------------------

const char* CPanelForm::AddButton(const wchar* text, ChangeCallback callback, void* user) {
    const char* name = Name(text, "btn");
    return Finish(PanelAddButton(m_panel, name, m_parentName, text), name, MIN(0), MIN(0), MAX(), MIN(22), callback,
                  user);
}

const char* CPanelForm::AddCheckBox(const wchar* text, int flags, int* bound, ChangeCallback callback, void* user) {
    if (!RowLabel(text))
        return nullptr;
    // Taken after RowLabel on purpose: both write s_name, and in the other order this pointer
    // would show the label's name when the control is added. The other labelled rows follow the
    // same order.
    const char* name = Name(text, "chk");
    return Finish(PanelAddCheckBox(m_panel, name, m_parentName, flags, bound), name, MIN(FIELD_LEFT), MIN(-1),
                  MIN(105), MIN(15), callback, user);
}

const char* CPanelForm::AddColor(const wchar* text, u32* bound, int alpha, ChangeCallback callback, void* user) {
    if (!RowLabel(text))
        return nullptr;
    const char* name = Name(text, "clr");
    return Finish(PanelAddColor(m_panel, name, m_parentName, bound, alpha), name, MIN(FIELD_LEFT), MIN(0), MIN(134),
                  MIN(22), callback, user);
}

const char* CPanelForm::AddDirTree(const wchar* text, IDirTreeNode* root, unsigned bufferSize, wchar* selection,
                                   int height, int flags, ChangeCallback callback, void* user) {
    // The text is not shown, it only becomes part of the name; the tree takes the full width and
    // the caller's height.
    const char* name = Name(text, "tree");
    return Finish(PanelAddDirTree(m_panel, name, m_parentName, root, bufferSize, selection, flags), name, MIN(0),
                  MIN(0), MAX(), MIN(height), callback, user);
}

const char* CPanelForm::AddDivider() {
    // There is no label to build on, so the name is formatted directly, but from the same counter
    // as the others.
    StrPrintf(s_name, sizeof s_name, "div_%d", m_counter++);
    return Finish(PanelAddDivider(m_panel, s_name, m_parentName), s_name, MIN(0), MIN(0), MAX(), MIN(14), nullptr,
                  nullptr);
}

const char* CPanelForm::AddDropList(const wchar* text, unsigned count, const wchar* const* texts, int* bound,
                                    int flags, ChangeCallback callback, void* user) {
    if (!RowLabel(text))
        return nullptr;
    const char* name = Name(text, "drp");
    return Finish(PanelAddDropList(m_panel, name, m_parentName, count, texts, bound, flags), name, MIN(FIELD_LEFT),
                  MIN(-1), MAX(3), MIN(15), callback, user);
}

const char* CPanelForm::AddEdit(const wchar* text, unsigned capacity, wchar* buffer, int flags,
                                ChangeCallback callback, void* user) {
    if (!RowLabel(text))
        return nullptr;
    const char* name = Name(text, "edt");
    return Finish(PanelAddEdit(m_panel, name, m_parentName, capacity, buffer, flags), name, MIN(FIELD_LEFT), MIN(-1),
                  MAX(1), MIN(15), callback, user);
}

const char* CPanelForm::AddEditButton(const wchar* text, unsigned capacity, wchar* buffer, int flags,
                                      ChangeCallback callback, void* user) {
    // Not RowLabel, because this label runs up to 73 instead of 70.
    const char* label = Name(text, "lbl");
    if (!PanelAddLabel(m_panel, label, m_parentName, text) ||
        !PanelPlace(m_panel, label, MIN(0), MIN(0), MIN(FIELD_LEFT), MIN(ROW_LABEL_HEIGHT)))
        return nullptr;
    // The edit's name needs a buffer of its own: the button's name below is written over it in
    // s_name.
    char edit[FORM_NAME_CHARS];
    StrCopy(edit, Name(text, "edt"), FORM_NAME_CHARS);
    if (!PanelAddEdit(m_panel, edit, m_parentName, capacity, buffer, flags) ||
        !PanelPlace(m_panel, edit, MIN(FIELD_LEFT + 1), MIN(0), MAX(25), MIN(ROW_LABEL_HEIGHT)))
        return nullptr;
    // The edit does not pass through Finish, so its width is noted here: 74 + 100 + 25 = 199.
    // Fitting waits for the button's Finish, which then sees both controls.
    NoteFieldWidth(MIN(FIELD_LEFT + 1), MAX(25));
    if (callback)
        PanelSetCallback(m_panel, edit, callback, user);
    const char* button = Name(text, "btn");
    // Fills the strip the edit leaves free, from 25 to 1 pixels before the far edge, so 24 pixels
    // wide. Both of its edges hang on the far side and NoteFieldWidth skips it.
    if (!Finish(PanelAddButton(m_panel, button, m_parentName, u"..."), button, MAX(25), MIN(0), MAX(1),
                MIN(ROW_LABEL_HEIGHT), callback, user))
        return nullptr;
    // s_name holds the button's name at this point; the answer has to be the edit's.
    StrCopy(s_name, edit, sizeof s_name);
    return s_name;
}

const char* CPanelForm::AddSlider(const wchar* text, float minimum, float maximum, float* bound,
                                  ChangeCallback callback, void* user) {
    const char* name = Name(text, "sld");
    // The group receives the text itself and the widths of its label (70) and edit (61), so no
    // RowLabel is made and the row starts at 0.
    return Finish(PanelAddSliderGroup(m_panel, name, m_parentName, minimum, maximum, text, bound, SLIDER_LABEL_WIDTH,
                                      SLIDER_EDIT_WIDTH),
                  name, MIN(0), MIN(0), MAX(), MIN(14), callback, user);
}

const char* CPanelForm::AddSliderRange(const wchar* text, float minimum, float maximum, float* boundPair,
                                       ChangeCallback callback, void* user) {
    const char* name = Name(text, "sldrng");
    return Finish(PanelAddSliderRangeGroup(m_panel, name, m_parentName, minimum, maximum, text, boundPair,
                                           SLIDER_LABEL_WIDTH, SLIDER_EDIT_WIDTH),
                  name, MIN(0), MIN(0), MAX(), MIN(14), callback, user);
}

IPanelForm* CPanelForm::AddForm(PanelCallback callback, void* user) {
    if (!ASSERT(m_panel))
        return nullptr;
    StrPrintf(s_name, sizeof s_name, "form_%d", m_counter++);
    // Without FORM_FLAG_WINDOW the nested form's FitWindow does nothing, so rows added to it do
    // not resize the outer window; the outer form's next Finish does.
    auto* form = new CPanelForm(callback, user, 0);
    if (!form->Open(nullptr, nullptr, m_panel, s_name, m_parentName)) {
        delete form;
        return nullptr;
    }
    // Placed directly rather than through Finish, so the outer window is not fitted here and the
    // answer is the form, not a name.
    PanelPlace(m_panel, s_name, MIN(0), MIN(0), MAX(), MIN(0));
    return form;
}

const char* CPanelForm::AddGap(int height) {
    StrPrintf(s_name, sizeof s_name, "gap_%d", m_counter++);
    return Finish(PanelAddGap(m_panel, s_name, m_parentName), s_name, MIN(0), MIN(0), MAX(), MIN(height), nullptr,
                  nullptr);
}

const char* CPanelForm::AddImage(const wchar* text, const Coord2u* size, const u32* pixels) {
    if (!RowLabel(text))
        return nullptr;
    const char* name = Name(text, "img");
    // The right edge follows from the image: a width of 64 puts it at 73 + 64 = 137. size is read
    // here and must not be null.
    return Finish(PanelAddImage(m_panel, name, m_parentName, size, pixels), name, MIN(FIELD_LEFT), MIN(0),
                  MIN(FIELD_LEFT + int(size->x)), MIN(int(size->y)), nullptr, nullptr);
}

const char* CPanelForm::AddImageList(const wchar* text, const Coord2u* itemSize, int* bound, unsigned count,
                                     IImageListHandler* handler, unsigned rows, ChangeCallback callback, void* user) {
    // The label stands above the list instead of beside it, so it spans the width with a 3 pixel
    // inset on both sides.
    const char* label = Name(text, "lbl");
    if (!PanelAddLabel(m_panel, label, m_parentName, text) ||
        !PanelPlace(m_panel, label, MIN(3), MIN(0), MAX(3), MIN(ROW_LABEL_HEIGHT)))
        return nullptr;
    const char* name = Name(text, "il");
    // With rows 0 and items 48 pixels high this is 4 * 48 = 192. The height depends on rows, not
    // on count.
    int height = int((rows ? rows : 4) * itemSize->y);
    if (!Finish(PanelAddImageList(m_panel, name, m_parentName, itemSize, bound, user), name, MIN(3), MIN(0), MAX(3),
                MIN(height), callback, user))
        return nullptr;
    // The add call takes neither the count nor the handler, so both are given by name once the
    // control exists.
    PanelImageListSetCount(m_panel, name, count, 1);
    PanelImageListSetHandler(m_panel, name, handler);
    return name;
}

const char* CPanelForm::AddLabel(const wchar* text) {
    // Skips Finish, so the window does not take this row into account until the next control that
    // goes through it.
    const char* name = Name(text, "lbl");
    bool added = PanelAddLabel(m_panel, name, m_parentName, text) &&
                 PanelPlace(m_panel, name, MIN(0), MIN(0), MAX(), MIN(ROW_LABEL_HEIGHT));
    return added ? name : nullptr;
}

const char* CPanelForm::AddList(unsigned count, const wchar* const* texts, int* bound, int height, bool sorted,
                                ChangeCallback callback, ListDoubleClickCallback doubleClick, void* user) {
    StrPrintf(s_name, sizeof s_name, "lst_%d", m_counter++);
    if (!Finish(PanelAddList(m_panel, s_name, m_parentName, count, texts, bound, sorted ? LIST_SORT : 0), s_name,
                MIN(-1), MIN(-1), MAX(3), MIN(height), callback, user))
        return nullptr;
    // The double-click callback gets the same user pointer as the change callback.
    if (doubleClick)
        PanelListSetDoubleClick(m_panel, s_name, doubleClick, user);
    return s_name;
}

// ---- Curves ----------------------------------------------------------------------------------

float CPanelForm::Evaluate(void* context, float x, unsigned count, const CurvePoint* points) {
    // The curve control knows only the node; the owner's function is called with the owner's own
    // user pointer.
    auto* node = static_cast<FormCurveData*>(context);
    return node->evaluate ? node->evaluate(node->user, x, count, points)
                          : CurveEvaluateLinear(nullptr, x, count, points);
}

const char* CPanelForm::AddCurve(const wchar* text, unsigned maxPoints, TFArray<CurvePoint>* points,
                                 CurveEvaluate evaluate, ChangeCallback callback, void* user) {
    const char* name = Name(text, "crv");
    // With ids 3 and 9 in the array and the counter at 5, the counter becomes 9 and the next point
    // the user makes gets 10.
    for (unsigned i = 0; points && i < points->Count(); ++i)
        s_nextPointId = std::max(s_nextPointId, (*points)[i].id);
    // Made before the curve because it is the context of both callbacks passed to PnCurveCreate.
    // If the curve is refused it is freed here; otherwise m_curves holds it until FreeCurves.
    auto* node = static_cast<FormCurveData*>(MemAlloc(sizeof(FormCurveData), true, __FILE__, __LINE__));
    *node = {evaluate, user, nullptr, maxPoints, points};
    node->curve = PnCurveCreate(m_panel, name, m_parentName, OnCurveChange, node, Evaluate);
    if (!node->curve) {
        MemFree(node);
        return nullptr;
    }
    m_curves.Add(node);
    PnCurveSetPoints(node->curve, points);
    // Points are confined to 0..1 on both axes, the range OnCurveChange clamps to, while the view
    // shows -0.2..1.2 so that points on the border can be seen whole. The view is locked only
    // after it has been set.
    const float unit[2] = {0, 1}, visible[2] = {-0.2f, 1.2f}, scales[2] = {300, 0};
    PnCurveSetTimeRange(node->curve, unit);
    PnCurveSetValueRange(node->curve, unit);
    PnCurveSetView(node->curve, -0.2f, visible, scales);
    PnCurveLockView(node->curve);
    // The curve is known to exist, hence true. If placing fails the answer is null, but the node
    // stays in m_curves and is released with the rest.
    return Finish(true, name, MIN(0), MIN(0), MIN(CURVE_WIDTH), MIN(CURVE_HEIGHT), callback, user);
}

// The control reports what the user asked for; this applies it to the caller's array and calls the
// control back with the result. The array is sorted again at the end of a change, so point indices
// are not stable across events, only ids are.
void CPanelForm::OnCurveChange(void* context, int event, const void* data) {
    auto* node = static_cast<FormCurveData*>(context);
    TFArray<CurvePoint>* points = node->points;
    if (!points)
        return;
    if (event == CURVE_EVENT_ADD) {
        // A full array refuses the point in both places: nothing is stored and the control is not
        // told to add it.
        if (points->Count() >= node->maxPoints)
            return;
        auto* at = static_cast<const CurvePosition*>(data);
        // A request at (1.1, 0.5) is stored as (1, 0.5). p is a local copy, so it stays usable
        // after the array grows.
        CurvePoint p = {++s_nextPointId, Clamp01(at->time), Clamp01(at->value)};
        points->Add(p);
        CurvePosition shown = {p.time, p.value};
        PnCurveAddPoint(node->curve, p.id, &shown);
        SortByX(points);
        return;
    }
    if (event != CURVE_EVENT_REMOVE && event != CURVE_EVENT_MOVE)
        return;
    auto* changed = static_cast<const CurveEventPoints*>(data);
    for (unsigned k = 0; k < changed->count; ++k) {
        unsigned i = 0;
        // Looked up by id, so the disorder that removals and moves leave during the loop does no
        // harm.
        while (i < points->Count() && (*points)[i].id != changed->ids[k])
            ++i;
        // An id the array does not hold is skipped and the remaining ids are still handled.
        if (i == points->Count())
            continue;
        if (event == CURVE_EVENT_REMOVE) {
            (*points)[i] = (*points)[points->Count() - 1];
            // The last point has taken the removed one's place: removing id 2 from 1, 2, 3, 4
            // leaves 1, 4, 3, and the final sort puts them back in order.
            points->SetCount(points->Count() - 1);
            PnCurveRemovePoint(node->curve, changed->ids[k]);
            continue;
        }
        CurvePoint& p = (*points)[i];
        p.time = changed->positions[k].time;
        p.value = changed->positions[k].value;
        // The control is corrected only when clamping changed something. A drag to (1.3, 0.4) is
        // stored as (1, 0.4) and sent back; a move inside the range needs no call.
        if (p.time != Clamp01(p.time) || p.value != Clamp01(p.value)) {
            p.time = Clamp01(p.time);
            p.value = Clamp01(p.value);
            CurvePosition shown = {p.time, p.value};
            PnCurveMovePoint(node->curve, p.id, &shown);
        }
    }
    SortByX(points);
}

// For callers that changed their arrays themselves. The id counter is raised again, because the
// new contents may hold higher ids than AddCurve saw.
void CPanelForm::UpdateCurves() {
    for (unsigned i = 0; i < m_curves.Count(); ++i) {
        FormCurveData* node = m_curves[i];
        if (!node->points) {
            PnCurveClear(node->curve);
            continue;
        }
        for (unsigned k = 0; k < node->points->Count(); ++k)
            s_nextPointId = std::max(s_nextPointId, (*node->points)[k].id);
        PnCurveSetPoints(node->curve, node->points);
    }
}

// Each curve is closed before its node is freed, as the node is the context of the curve's
// callbacks. Emptying the list lets Clear and later the destructor both call this.
void CPanelForm::FreeCurves() {
    for (unsigned i = 0; i < m_curves.Count(); ++i) {
        HandleClose(m_curves[i]->curve);
        MemFree(m_curves[i]);
    }
    m_curves.SetCount(0);
}

// ---- Containers ------------------------------------------------------------------------------

bool CPanelForm::Push(const char* name, bool added) {
    // A refused container leaves the stack as it was, so the matching End must not be called.
    if (!added || !PanelPlace(m_panel, name, MIN(0), MIN(0), MAX(), MIN(0)))
        return false;
    // The name is copied because the next add overwrites s_name while this container is still the
    // parent. Callers check RoomForContainer first; there is no bound check here.
    char* entry = m_layoutStack[++m_parentStackIndex];
    StrCopy(entry, name, FORM_NAME_CHARS);
    m_parentName = entry;
    return true;
}

namespace {

bool RoomForContainer(int index) {
    // Entry 0 is unused, so index 8 still passes (9 < 10) and fills entry 9, while index 9 is
    // refused: nine containers at most.
    if (index + 1 < MAX_LAYOUT_STACK_DEPTH)
        return true;
    LogWrite(LOG_TYPE_ERROR, "Error: a form holds at most %d open containers", MAX_LAYOUT_STACK_DEPTH - 1);
    return false;
}

}  // namespace

bool CPanelForm::BeginColumn() {
    // Checked before the counter rises or a control is made, so a refusal changes nothing.
    if (!RoomForContainer(m_parentStackIndex))
        return false;
    StrPrintf(s_name, sizeof s_name, "col_%d", m_counter++);
    return Push(s_name, PanelAddColumnLayout(m_panel, s_name, m_parentName));
}

bool CPanelForm::BeginRow() {
    if (!RoomForContainer(m_parentStackIndex))
        return false;
    StrPrintf(s_name, sizeof s_name, "row_%d", m_counter++);
    return Push(s_name, PanelAddRowLayout(m_panel, s_name, m_parentName));
}

bool CPanelForm::BeginScroll() {
    if (!RoomForContainer(m_parentStackIndex))
        return false;
    StrPrintf(s_name, sizeof s_name, "scroll_%d", m_counter++);
    return Push(s_name, PanelAddScrollView(m_panel, s_name, m_parentName));
}

bool CPanelForm::BeginRollOut(const wchar* title) {
    if (!RoomForContainer(m_parentStackIndex))
        return false;
    const char* name = Name(title, "ro");
    if (!Push(name, PanelAddRollOut(m_panel, name, m_parentName, title)))
        return false;
    // Kept apart from the layout stack, whose entry is reused after End. The + 1 includes the
    // terminator, since Ptr() is later passed as a C string. The storage is released by Clear or
    // the destructor.
    TFArray<char> copy;
    copy.Append(name, StrLen(name) + 1);
    m_rollOuts.Add(copy);
    return true;
}

bool CPanelForm::End() {
    if (!m_parentStackIndex) {
        LogWrite(LOG_TYPE_ERROR, "Error: form End without an open container");
        return false;
    }
    --m_parentStackIndex;
    // Back to the enclosing container, or to null, the panel itself, when the outermost one
    // closes.
    m_parentName = m_parentStackIndex ? m_layoutStack[m_parentStackIndex] : nullptr;
    return true;
}

unsigned CPanelForm::GetRollOutStates() {
    unsigned states = 0;
    // With the first and third of three roll-outs expanded the result is 1 + 4 = 5. Stopping at 32
    // also keeps the shift within the width of the type.
    for (unsigned i = 0; i < m_rollOuts.Count() && i < 32; ++i)
        if (PanelRollOutIsExpanded(m_panel, m_rollOuts[i].Ptr()))
            states |= 1u << i;
    return states;
}

void CPanelForm::SetRollOutStates(unsigned states) {
    // Sets every roll-out, not only those with a bit: 5 expands the first and third and collapses
    // the second. Those past the 32nd have no bit and are collapsed.
    for (unsigned i = 0; i < m_rollOuts.Count(); ++i)
        PanelRollOutSetExpanded(m_panel, m_rollOuts[i].Ptr(), i < 32 && (states >> i & 1));
}

void CPanelForm::Clear() {
    // As in the destructor, the curves go before the controls of the panel. The form remains
    // usable and can be filled again.
    FreeCurves();
    PanelReset(m_panel);
    // The containers and roll-outs went with the controls.
    m_parentStackIndex = 0;
    // Pointed into the stack at a container that is gone; new rows must start at the panel.
    m_parentName = nullptr;
    // Otherwise the widest of the deleted rows would still hold the window open at the next fit.
    m_minWidth = 0;
    for (unsigned i = 0; i < m_rollOuts.Count(); ++i)
        m_rollOuts[i].Free();
    m_rollOuts.SetCount(0);
}

}  // namespace NPanelForm

namespace NPanel {

IPanelForm* PanelFormCreate(const Platform::wchar* title, Platform::HWND owner, PanelCallback callback, void* user) {
    // The flag is what makes FitWindow act on this form.
    auto* form = new NPanelForm::CPanelForm(callback, user, FORM_FLAG_WINDOW);
    if (!form->Open(title, owner, nullptr, nullptr, nullptr)) {
        delete form;
        return nullptr;
    }
    return form;
}

IPanelForm* PanelAddForm(HPanel panel, const char* name, const char* parent, PanelCallback callback, void* user) {
    if (!ASSERT(panel))
        return nullptr;
    // The nested panel is added but not placed, unlike in AddForm; name and parent are the
    // caller's own.
    auto* form = new NPanelForm::CPanelForm(callback, user, 0);
    if (!form->Open(nullptr, nullptr, panel, name, parent)) {
        delete form;
        return nullptr;
    }
    return form;
}

// May also be the highest id found in a caller's array, as those raise the same counter.
u32 PanelFormLastPointId() { return NPanelForm::s_nextPointId; }

}  // namespace NPanel
