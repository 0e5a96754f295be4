/*
 * Answers the open and save calls by asking first the modal handler and then, on an X display, the
 * installed painter. Both calls go through one routine, which copies the chosen path into the
 * caller's buffer only if it fits whole. Two helpers for painters stand beside it: one splits a
 * filter text into names and patterns, the other matches a file name against a pattern. The
 * installed painter is the only state kept between calls.
 */
#include "Platform/CommonDialogs/CommonDialogs.h"

#include <atomic>
#include <cstdio>

#include "Platform/User/UserInject.h"

namespace Platform {

namespace {

// Atomic, so that installing a painter and reading it from another thread do not race; null means
// none.
std::atomic<DialogPainter> s_painter{nullptr};

wchar Lower(wchar c) { return c >= 'A' && c <= 'Z' ? wchar(c + 32) : c; }

// Copies the chosen path (null: cancelled) into the caller's buffer.
bool Store(OPENFILENAMEW* dialog, const wchar* chosen) {
    if (!chosen)
        return false;
    size_t length = std::char_traits<wchar>::length(chosen);
    // The terminator needs room too: a buffer of 260 units takes a path of at most 259.
    if (length + 1 > dialog->maxFile)
        return false;  // a cut path would name another file
    std::char_traits<wchar>::copy(dialog->file, chosen, length + 1);
    return true;
}

bool Run(OPENFILENAMEW* dialog, UserModalKind kind, const char* call) {
    if (!dialog || !dialog->file || !dialog->maxFile)
        return false;
    UserModalRequest request = {kind, dialog, 0, 0};
    intptr_t answer = 0;
    // A handler that answers 0 has cancelled, and the painter is then not asked.
    if (UserAskModalHandler(&request, &answer))
        return Store(dialog, reinterpret_cast<const wchar*>(answer));
    // The back end is asked only with a painter: asking opens $DISPLAY when no window
    // has chosen one yet.
    DialogPainter painter = s_painter.load();
    std::u16string chosen;
    if (painter && UserGetBackEnd() == USER_BACK_END_X11 && painter(dialog, kind == USER_MODAL_SAVE_FILE, &chosen))
        return Store(dialog, chosen.empty() ? nullptr : chosen.c_str());
    fprintf(stderr, "%s: no modal handler, the dialog is cancelled\n", call);
    return false;
}

}  // namespace

void CommonDialogsSetPainter(DialogPainter painter) { s_painter.store(painter); }

bool GetOpenFileNameW(OPENFILENAMEW* dialog) { return Run(dialog, USER_MODAL_OPEN_FILE, "GetOpenFileNameW"); }

bool GetSaveFileNameW(OPENFILENAMEW* dialog) { return Run(dialog, USER_MODAL_SAVE_FILE, "GetSaveFileNameW"); }

bool DialogParseFilter(const wchar* filter, std::vector<DialogFilter>* out) {
    out->clear();
    if (!filter)
        return true;
    // Shared by all texts of the filter, so the limit applies to the whole filter and not to each
    // text.
    unsigned at = 0;
    // One text from at; false when it is not closed within the limit.
    auto text = [&](std::u16string* s) {
        s->clear();
        for (; at < DIALOG_MAX_PATH; ++at) {
            if (!filter[at]) {
                ++at;
                return true;
            }
            s->push_back(filter[at]);
        }
        return false;
    };
    // "Images", "*.png;*.jpg" and an empty text give one entry with two patterns; the empty name
    // ends the list.
    for (;;) {
        DialogFilter entry;
        std::u16string patterns;
        if (!text(&entry.name))
            break;
        if (entry.name.empty())
            return true;
        if (!text(&patterns) || patterns.empty())
            break;
        size_t start = 0;
        while (start <= patterns.size()) {
            size_t end = patterns.find(u';', start);
            if (end == std::u16string::npos)
                end = patterns.size();
            // Empty pieces are skipped, so "*.png;;*.jpg" still gives two patterns.
            if (end > start)
                entry.patterns.push_back(patterns.substr(start, end - start));
            start = end + 1;
        }
        out->push_back(std::move(entry));
    }
    // Pairs read before the fault are dropped too, so the caller never sees half a filter.
    out->clear();
    return false;
}

bool DialogPatternMatch(const wchar* pattern, const wchar* name) {
    // Iterative, with one backtrack point at the last '*': linear in practice, never recursive.
    const wchar *star = nullptr, *resume = nullptr;
    while (*name) {
        if (*pattern == u'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern && (*pattern == u'?' || Lower(*pattern) == Lower(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            // Lets the last '*' take one more character and tries again. With "*.png" and
            // "a.b.png" the first dot fails at "b", and the second one matches to the end.
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == u'*')
        ++pattern;
    return !*pattern;
}

}  // namespace Platform
