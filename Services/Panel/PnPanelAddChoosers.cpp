// The panel interface's members for the choosing controls: lists, drop lists, image lists,
// the directory tree, the colour swatch and the colour picker.
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnPanelAdd.h"
#include "Services/Panel/PnPanelNamed.h"

namespace NPanel {

using namespace Platform;

// The factory runs before PanelAddControl looks at the handle, so a control exists even when the
// panel turns out to be missing. PanelAddControl therefore takes over the pointer in every case,
// and this function must not touch it afterwards. The other add members here hand over their
// controls the same way.
bool PanelAddColor(HPanel panel, const char* name, const char* parent, u32* boundColor, int alpha) {
    return PanelAddControl(panel, name, parent, PnColorCreate(boundColor, alpha));
}

bool PanelAddColorPick(HPanel panel, const char* name, const char* parent, u32* boundColor, int alpha) {
    return PanelAddControl(panel, name, parent, PnColorPickCreate(boundColor, alpha));
}

bool PanelAddDropList(HPanel panel, const char* name, const char* parent, unsigned count, const wchar* const* texts,
                      int* boundInt, int flags) {
    return PanelAddControl(panel, name, parent, PnDropListCreate(count, texts, boundInt, flags));
}

bool PanelAddDirTree(HPanel panel, const char* name, const char* parent, IDirTreeNode* root, unsigned bufferSize,
                     wchar* selectionBuffer, int flags) {
    return PanelAddControl(panel, name, parent, PnDirTreeCreate(root, bufferSize, selectionBuffer, flags));
}

bool PanelAddImageList(HPanel panel, const char* name, const char* parent, const Coord2u* itemSize, int* boundInt,
                       void* context) {
    return PanelAddControl(panel, name, parent, PnImageListCreate(itemSize, boundInt, context));
}

bool PanelAddList(HPanel panel, const char* name, const char* parent, unsigned count, const wchar* const* texts,
                  int* boundInt, int flags) {
    return PanelAddControl(panel, name, parent, PnListCreate(count, texts, boundInt, flags));
}

// True means only that the name led to a CPanelDirTree. Whether nodeName was found in the tree is
// not reported, so a caller can't use the result as a search.
bool PanelDirTreeShowPath(HPanel panel, const char* name, const wchar* nodeName) {
    auto* tree = NamedControlOf<CPanelDirTree>(panel, name, "PanelDirTreeShowPath", "a directory tree");
    if (tree)
        PnDirTreeShowPath(tree, nodeName);
    return tree != nullptr;
}

// The lookup has already written the Error line when list is null, so nothing is logged here. The
// count and relayout go to the list as given, and the result speaks only for the lookup.
bool PanelImageListSetCount(HPanel panel, const char* name, unsigned count, int relayout) {
    auto* list = NamedControlOf<CImageList>(panel, name, "PanelImageListSetCount", "an image list");
    if (list)
        PnImageListSetCount(list, count, relayout);
    return list != nullptr;
}

bool PanelImageListSetHandler(HPanel panel, const char* name, IImageListHandler* handler) {
    auto* list = NamedControlOf<CImageList>(panel, name, "PanelImageListSetHandler", "an image list");
    if (list)
        PnImageListSetHandler(list, handler);
    return list != nullptr;
}

// The callback and its context are handed to the list as they are, so the context has to stay
// valid for as long as the list may call back with it.
bool PanelListSetDoubleClick(HPanel panel, const char* name, ListDoubleClickCallback callback, void* context) {
    auto* list = NamedControlOf<CList>(panel, name, "PanelListSetDoubleClick", "a list");
    if (list)
        list->SetDoubleClickCallback(callback, context);
    return list != nullptr;
}

}  // namespace NPanel
