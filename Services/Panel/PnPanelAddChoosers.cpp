// The panel interface's members for the choosing controls: lists, drop lists, image lists,
// the directory tree, the colour swatch and the colour picker.
#include "Core/Platform/Common/Log.h"
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnPanelAdd.h"

namespace NPanel {

using namespace Platform;

namespace {

// The named control when it is a T; otherwise an Error line naming the call and null.
template <class T>
T* NamedOfClass(HPanel panel, const char* name, const char* call, const char* what) {
    if (!panel) {
        LogWrite(LOG_TYPE_ERROR, "Error: %s: no panel", call);
        return nullptr;
    }
    auto* p = static_cast<CPanel*>(HandleFindObject(panel, HandleKey("panl")));
    CControl* control = p ? p->FindControl(name) : nullptr;
    if (!control) {
        LogWrite(LOG_TYPE_ERROR, "Error: %s: panel has no control \"%s\"", call, name ? name : "");
        return nullptr;
    }
    auto* typed = dynamic_cast<T*>(control);
    if (!typed)
        LogWrite(LOG_TYPE_ERROR, "Error: %s: control \"%s\" is not %s", call, name, what);
    return typed;
}

}  // namespace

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

bool PanelDirTreeShowPath(HPanel panel, const char* name, const wchar* nodeName) {
    auto* tree = NamedOfClass<CPanelDirTree>(panel, name, "PanelDirTreeShowPath", "a directory tree");
    if (tree)
        tree->ShowPath(nodeName);
    return tree != nullptr;
}

bool PanelImageListSetCount(HPanel panel, const char* name, unsigned count, int relayout) {
    auto* list = NamedOfClass<CImageList>(panel, name, "PanelImageListSetCount", "an image list");
    if (list)
        list->SetCount(count, relayout != 0);
    return list != nullptr;
}

bool PanelImageListSetHandler(HPanel panel, const char* name, IImageListHandler* handler) {
    auto* list = NamedOfClass<CImageList>(panel, name, "PanelImageListSetHandler", "an image list");
    if (list)
        list->SetHandler(handler);
    return list != nullptr;
}

bool PanelListSetDoubleClick(HPanel panel, const char* name, ListDoubleClickCallback callback, void* context) {
    auto* list = NamedOfClass<CList>(panel, name, "PanelListSetDoubleClick", "a list");
    if (list)
        list->SetDoubleClickCallback(callback, context);
    return list != nullptr;
}

}  // namespace NPanel
