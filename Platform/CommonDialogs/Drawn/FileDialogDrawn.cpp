// The drawn file dialog: a window of the window layer, painted through the GDI stand-in,
// run by the window layer's modal loop until the dialog is answered. It lists the folder
// through std::filesystem in the system's form and answers paths in engine form.
#include "Platform/CommonDialogs/Drawn/FileDialogDrawn.h"

#include "Platform/Gdi/GdiFill.h"
#include "Platform/User/UserModal.h"
#include "Platform/User/UserText.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace Platform {

namespace {

namespace fs = std::filesystem;

constexpr const wchar* CLASS_NAME = u"CorvaneFileDialog";
// The window property under which DialogProc finds the DialogState.
constexpr const wchar* STATE_PROP = u"CorvaneFileDialogState";
constexpr int MARGIN = 12;

struct Entry {
    std::u16string name;
    bool folder;
};

// All that one open dialog knows. It lives on the stack of FileDialogDrawn, the window procedure
// changes it, and setting done ends the modal loop.
struct DialogState {
    const OPENFILENAMEW* dialog;
    bool save;
    std::vector<DialogFilter> filters;
    size_t filter = 0;
    fs::path folder;  // full, in the system's form
    std::vector<Entry> entries;
    // An index into entries, not a row of the list; -1 when nothing is selected.
    int selected = -1;
    int top = 0;  // the entry in the list's first row
    std::u16string name;
    int pressed = -1;  // the FileDialogPart of the button under a held left button
    bool done = false;
    // The answer in engine form; empty together with done means cancelled.
    std::u16string chosen;
};

std::u16string FromSystem(const std::string& text) {
    return UserTextFromUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// A path typed or given in engine form ('\' or '/') in the system's form.
fs::path ToSystem(std::u16string text) {
    std::replace(text.begin(), text.end(), u'\\', u'/');
    return fs::path(UserTextToUtf8(text.c_str()));
}

// The engine form of a full system path: separators become '\'.
std::u16string ToEngine(const fs::path& path) {
    std::u16string text = FromSystem(path.string());
    std::replace(text.begin(), text.end(), u'/', u'\\');
    return text;
}

bool IsFolder(const fs::path& path) {
    // The form with an error code does not throw, so a path that cannot be read simply counts as
    // no folder.
    std::error_code error;
    return fs::is_directory(path, error);
}

// Full and without "." / ".." segments or a closing separator (the root keeps its own).
fs::path Normal(const fs::path& path) {
    std::error_code error;
    fs::path full = path.is_absolute() ? path : fs::current_path(error) / path;
    full = full.lexically_normal();
    // Normalising leaves "/a/b/" with an empty last part, and the parent path of that is "/a/b".
    // The root has no relative part and is left alone.
    if (full.has_relative_path() && !full.has_filename())
        full = full.parent_path();
    return full;
}

wchar Lower(wchar c) { return c >= 'A' && c <= 'Z' ? wchar(c + 32) : c; }

bool NameBefore(const Entry& a, const Entry& b) {
    // Folders come before files, and within each group the names are ordered without regard to the
    // case of A to Z.
    if (a.folder != b.folder)
        return a.folder;
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](wchar x, wchar y) { return Lower(x) < Lower(y); });
}

bool Matches(const DialogState& state, const std::u16string& name) {
    // No filter lets every file through. This also serves a filter that could not be parsed, since
    // parsing then leaves the list empty.
    if (state.filters.empty())
        return true;
    for (const std::u16string& pattern : state.filters[state.filter].patterns)
        if (DialogPatternMatch(pattern.c_str(), name.c_str()))
            return true;
    return false;
}

// Lists the current folder: ".." (but at the root), folders, then the files the filter
// lets through; hidden entries (names starting with a dot) are left out.
void List(DialogState& state) {
    // The selection and the scroll position are indices into the old list, so they must go with
    // it.
    state.entries.clear();
    state.selected = -1;
    state.top = 0;
    std::error_code error;
    // An error ends the listing without throwing and keeps what was read so far; a folder that
    // cannot be opened shows just "..".
    for (fs::directory_iterator it(state.folder, error), end; !error && it != end; it.increment(error)) {
        std::u16string name = FromSystem(it->path().filename().string());
        if (name.empty() || name[0] == u'.')
            continue;
        // Kept apart from the loop's error, so one entry that cannot be examined counts as a file
        // and does not end the listing.
        std::error_code kindError;
        bool folder = it->is_directory(kindError);
        if (folder || Matches(state, name))
            state.entries.push_back({std::move(name), folder});
    }
    std::sort(state.entries.begin(), state.entries.end(), NameBefore);
    // Added after sorting so that it stays in front of the other folders.
    if (state.folder.has_relative_path())
        state.entries.insert(state.entries.begin(), {u"..", true});
}

void Enter(DialogState& state, const fs::path& folder) {
    // Normalising resolves the ".." entry: "/a/b/.." becomes "/a".
    state.folder = Normal(folder);
    state.name.clear();
    List(state);
}

// OK: enters a folder named or selected, else answers the named file.
void Accept(DialogState& state) {
    std::u16string name = state.name;
    if (name.empty()) {
        // Select fills the name along with the selection, so this case arises when the user
        // selected an entry and then erased its name.
        if (state.selected >= 0 && state.entries[size_t(state.selected)].folder)
            Enter(state, state.folder / ToSystem(state.entries[size_t(state.selected)].name));
        return;
    }
    fs::path path = ToSystem(name);
    // A typed relative name counts from the folder shown, not from the working directory of the
    // process. Typing ".." therefore goes up one level.
    path = Normal(path.is_absolute() ? path : state.folder / path);
    if (IsFolder(path)) {
        Enter(state, path);
        return;
    }
    std::error_code error;
    // A missing file leaves the dialog open so that the user can correct the name. Saving skips
    // the test because a new file is the normal case.
    if (!state.save && (state.dialog->flags & OFN_FILEMUSTEXIST) && !fs::exists(path, error))
        return;
    state.chosen = ToEngine(path);
    state.done = true;
}

void Select(DialogState& state, int index) {
    // Makes the arrow keys stop at both ends: past the last entry or before the first, nothing
    // changes.
    if (index < 0 || index >= int(state.entries.size()))
        return;
    state.selected = index;
    state.name = state.entries[size_t(index)].name;
    // Scrolls no further than needed to bring the entry into view. From top 0, selecting the entry
    // with index FILE_DIALOG_ROWS moves top to 1.
    if (index < state.top)
        state.top = index;
    else if (index >= state.top + FILE_DIALOG_ROWS)
        state.top = index - FILE_DIALOG_ROWS + 1;
}

void NextFilter(DialogState& state) {
    if (state.filters.size() < 2)
        return;
    // Goes round after the last filter: with three, index 2 is followed by 0. The index stays
    // valid for Matches.
    state.filter = (state.filter + 1) % state.filters.size();
    std::u16string name = state.name;
    // The selection is dropped, since its index may now mean another entry, while the typed name
    // is kept.
    List(state);
    state.name = name;
}

bool Inside(const RECT& rect, int x, int y) {
    // The right and bottom edges lie outside, so a point on the border of two rows belongs to only
    // one of them.
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

// The button (FILE_DIALOG_FILTER, FILE_DIALOG_OK, FILE_DIALOG_CANCEL) under the point, or -1.
int ButtonAt(int x, int y) {
    for (FileDialogPart part : {FILE_DIALOG_FILTER, FILE_DIALOG_OK, FILE_DIALOG_CANCEL})
        if (Inside(FileDialogPartRect(part), x, y))
            return part;
    return -1;
}

// The entry in the list row under the point, or -1.
int EntryAt(const DialogState& state, int x, int y) {
    RECT row;
    // FileDialogRowRect returns false after the last row and so ends the loop. A row below the
    // last entry gives -1.
    for (int i = 0; FileDialogRowRect(i, &row); ++i)
        if (Inside(row, x, y))
            return state.top + i < int(state.entries.size()) ? state.top + i : -1;
    return -1;
}


void Text(HDC dc, int x, const RECT& box, const std::u16string& text) { GdiTextInBox(dc, x, box, text); }

std::u16string FilterLabel(const DialogState& state) {
    if (state.filters.empty())
        return u"All files";
    const DialogFilter& filter = state.filters[state.filter];
    std::u16string label = filter.name;
    if (state.filters.size() > 1)
        label += u"  (Tab: next filter)";
    return label;
}

void Paint(const DialogState& state, HWND window) {
    CGdiDrawnPaint paint(window);
    HDC dc = paint.dc;
    if (!dc)
        return;
    // Backgrounds are drawn first and the text last, because each step covers what is below it.
    GdiFillColor(dc, paint.client, RGB(236, 236, 236));
    GdiFrameColor(dc, FileDialogPartRect(FILE_DIALOG_LIST), RGB(255, 255, 255));
    RECT row;
    for (int i = 0; FileDialogRowRect(i, &row) && state.top + i < int(state.entries.size()); ++i)
        if (state.top + i == state.selected)
            GdiFillColor(dc, row, RGB(160, 190, 230));
    for (FileDialogPart part : {FILE_DIALOG_FILTER, FILE_DIALOG_OK, FILE_DIALOG_CANCEL})
        GdiFrameColor(dc, FileDialogPartRect(part), part == state.pressed ? RGB(200, 200, 200) : RGB(250, 250, 250));
    GdiFrameColor(dc, FileDialogPartRect(FILE_DIALOG_NAME), RGB(255, 255, 255));

    // Without a font the boxes and the selection are still drawn, only the text is left out.
    if (paint.font) {
        Text(dc, MARGIN, {MARGIN, MARGIN - 4, FILE_DIALOG_WIDTH - MARGIN, FileDialogPartRect(FILE_DIALOG_LIST).top - 2},
             FromSystem(state.folder.string()));  // as the system writes it
        for (int i = 0; FileDialogRowRect(i, &row) && state.top + i < int(state.entries.size()); ++i) {
            const Entry& entry = state.entries[size_t(state.top + i)];
            // The brackets mark a folder on the screen only; Entry keeps the plain name that
            // Accept needs.
            Text(dc, row.left + 4, row, entry.folder ? u"[" + entry.name + u"]" : entry.name);
        }
        RECT filter = FileDialogPartRect(FILE_DIALOG_FILTER), name = FileDialogPartRect(FILE_DIALOG_NAME);
        Text(dc, filter.left + 6, filter, FilterLabel(state));
        // The bar stands for the caret and is not part of the name.
        Text(dc, name.left + 6, name, state.name + u"|");
        Text(dc, -1, FileDialogPartRect(FILE_DIALOG_OK), u"OK");
        Text(dc, -1, FileDialogPartRect(FILE_DIALOG_CANCEL), u"Cancel");
    }
}

void Cancel(DialogState& state) {
    // Clears any path, as an empty one is how the caller learns of the cancel.
    state.chosen.clear();
    state.done = true;
}

void Key(DialogState& state, WPARAM key) {
    switch (key) {
    case VK_RETURN:
        Accept(state);
        break;
    case VK_ESCAPE:
        Cancel(state);
        break;
    case VK_TAB:
        NextFilter(state);
        break;
    case VK_BACK:
        if (!state.name.empty())
            state.name.pop_back();
        break;
    case VK_UP:
        // With nothing selected the key picks the first entry; DOWN gets there by itself, as -1 +
        // 1 is 0.
        Select(state, state.selected < 0 ? 0 : state.selected - 1);
        break;
    case VK_DOWN:
        Select(state, state.selected + 1);
        break;
    default:
        break;
    }
}

LRESULT DialogProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    LRESULT answer;
    auto* state = static_cast<DialogState*>(UserModalState(window, message, wParam, lParam, STATE_PROP, &answer));
    // Messages sent while the window is being created arrive before the property is set and find
    // no state.
    if (!state)
        return answer;
    // The signed 16-bit step matters during a capture, when the pointer can be left of or above
    // the window: without it -5 would read as 65531.
    int x = int16_t(lParam & 0xFFFF), y = int16_t((lParam >> 16) & 0xFFFF);
    switch (message) {
    case WM_PAINT:
        Paint(*state, window);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        int entry = EntryAt(*state, x, y);
        if (entry >= 0) {
            // Fills the name, which Accept then uses, so a double click enters a folder or answers
            // a file.
            Select(*state, entry);
            if (message == WM_LBUTTONDBLCLK)
                Accept(*state);
        } else {
            state->pressed = ButtonAt(x, y);
            // Brings the release here even if the pointer has left the window, so pressed cannot
            // stay set.
            SetCapture(window);
        }
        InvalidateRect(window, nullptr, false);
        return 0;
    }
    case WM_LBUTTONUP: {
        // A button acts when pressed and released over it.
        int pressed = state->pressed;
        state->pressed = -1;
        ReleaseCapture();
        // The first test is needed because a press and a release on bare background both give -1
        // and would compare equal.
        if (pressed >= 0 && ButtonAt(x, y) == pressed) {
            if (pressed == FILE_DIALOG_OK)
                Accept(*state);
            else if (pressed == FILE_DIALOG_CANCEL)
                Cancel(*state);
            else
                NextFilter(*state);
        }
        InvalidateRect(window, nullptr, false);
        return 0;
    }
    case WM_MOUSEWHEEL: {
        int most = std::max(0, int(state->entries.size()) - FILE_DIALOG_ROWS);
        // One notch is 120, which makes three rows; turning it away from the user lowers top, say
        // from 5 to 2. The clamp stops at the last full page.
        state->top = std::clamp(state->top - int16_t(wParam >> 16) / 40, 0, most);
        InvalidateRect(window, nullptr, false);
        return 0;
    }
    case WM_KEYDOWN:
        Key(*state, wParam);
        InvalidateRect(window, nullptr, false);
        return 0;
    case WM_CHAR:
        // BACKSPACE, TAB, RETURN and ESCAPE also arrive here as control characters, but Key has
        // handled them already. The name stops at 259 units, which leaves one for a terminator.
        if (wParam >= 0x20 && wParam != 0x7F && state->name.size() + 1 < DIALOG_MAX_PATH) {
            state->name += wchar(wParam);
            // The name no longer stands for the selected entry once the user types into it.
            state->selected = -1;
            InvalidateRect(window, nullptr, false);
        }
        return 0;
    case WM_CLOSE:
        // The window is not destroyed here; done lets the modal loop finish in its usual way.
        Cancel(*state);
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

// The first folder and name from the dialog's initial folder and file buffer.
void Start(DialogState& state) {
    const OPENFILENAMEW& dialog = *state.dialog;
    std::u16string file;
    // Also stops at the buffer's size, in case the caller's text has no terminator.
    for (unsigned i = 0; i < dialog.maxFile && dialog.file[i]; ++i)
        file += dialog.file[i];
    size_t cut = file.find_last_of(u"\\/");
    std::u16string folder = dialog.initialDir ? dialog.initialDir : u"";
    // The initial folder takes precedence. Without one, "maps\a.map" starts in "maps\" with the
    // name "a.map".
    if (folder.empty() && cut != std::u16string::npos)
        folder = file.substr(0, cut + 1);
    std::error_code error;
    fs::path path = folder.empty() ? fs::current_path(error) : ToSystem(folder);
    // A folder that does not exist gives way to the working directory, so the dialog opens with a
    // folder that can be listed.
    if (!IsFolder(Normal(path)))
        path = fs::current_path(error);
    Enter(state, path);
    // Must follow Enter, which clears the name.
    state.name = cut == std::u16string::npos ? file : file.substr(cut + 1);
    if (state.name.find_first_not_of(u' ') == std::u16string::npos)
        state.name.clear();  // callers pass " " for "no proposed name"
}

}  // namespace

void FileDialogDrawnInstall() { CommonDialogsSetPainter(FileDialogDrawn); }

RECT FileDialogPartRect(FileDialogPart part) {
    constexpr int right = FILE_DIALOG_WIDTH - MARGIN, buttonTop = FILE_DIALOG_HEIGHT - MARGIN - 26;
    // The 2 extra pixels are the list's frame, one above the rows and one below; FileDialogRowRect
    // starts one pixel in to match.
    constexpr int listTop = 36, listBottom = listTop + FILE_DIALOG_ROWS * FILE_DIALOG_ROW_HEIGHT + 2;
    switch (part) {
    case FILE_DIALOG_LIST:
        return {MARGIN, listTop, right, listBottom};
    case FILE_DIALOG_FILTER:
        return {MARGIN, listBottom + 8, right, listBottom + 32};
    case FILE_DIALOG_NAME:
        return {MARGIN, listBottom + 40, right, listBottom + 64};
    case FILE_DIALOG_OK:
        // The buttons are placed from the right edge: each is 80 wide, with a gap of 8 between
        // them.
        return {right - 168, buttonTop, right - 88, buttonTop + 26};
    case FILE_DIALOG_CANCEL:
        return {right - 80, buttonTop, right, buttonTop + 26};
    }
    return {};
}

bool FileDialogRowRect(int row, RECT* rect) {
    // The loops that draw and hit-test rows rely on this false to end.
    if (row < 0 || row >= FILE_DIALOG_ROWS)
        return false;
    RECT list = FileDialogPartRect(FILE_DIALOG_LIST);
    int top = list.top + 1 + row * FILE_DIALOG_ROW_HEIGHT;
    *rect = {list.left + 1, top, list.right - 1, top + FILE_DIALOG_ROW_HEIGHT};
    return true;
}

bool FileDialogDrawn(const OPENFILENAMEW* dialog, bool save, std::u16string* chosen) {
    // The window property points at this local, so the frame must outlast the modal run below.
    DialogState state;
    state.dialog = dialog;
    state.save = save;
    // The result is not needed: a malformed filter leaves the list empty, and every file is then
    // shown.
    DialogParseFilter(dialog->filter, &state.filters);
    // The caller counts from 1, so 2 picks the second filter at index 1. Zero or a number past the
    // end keeps the first.
    if (dialog->filterIndex >= 1 && dialog->filterIndex <= state.filters.size())
        state.filter = dialog->filterIndex - 1;
    Start(state);

    // Centred over the owner, else over the work area.
    RECT area = {0, 0, 640, 480};
    if (!dialog->owner || !GetWindowRect(dialog->owner, &area))
        SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0);
    int x = (area.left + area.right - FILE_DIALOG_WIDTH) / 2, y = (area.top + area.bottom - FILE_DIALOG_HEIGHT) / 2;

    RegisterClass(CLASS_NAME, DialogProc, CS_DBLCLKS);  // false once registered
    const wchar* title = dialog->title ? dialog->title : save ? u"Save As" : u"Open";
    // An owner handle that is no longer a window is passed as null.
    HWND window = CreateWindowEx(WS_EX_TOPMOST, CLASS_NAME, title, 0, x, y, FILE_DIALOG_WIDTH, FILE_DIALOG_HEIGHT,
                                 dialog->owner && IsWindow(dialog->owner) ? dialog->owner : nullptr);
    if (!window)
        return false;
    // Set before the modal run, since DialogProc can do nothing for the dialog without it.
    SetProp(window, STATE_PROP, &state);
    UserRunModalWindow(window, STATE_PROP, [&] { return state.done; });
    *chosen = state.done ? state.chosen : std::u16string();
    // True even when cancelled, because the dialog was shown; the empty path carries the cancel,
    // also if the run ended without an answer.
    return true;
}

}  // namespace Platform
