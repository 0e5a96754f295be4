/*
 * Holds the clipboard text as UTF-8 and hands it to other X clients from a polling thread, while
 * another owner's text is read through a connection opened for that one call. The exported
 * functions take s_lock and then enter the one CClipboardX11, whose m_lock guards the text and
 * ownership it shares with the thread. The thread takes m_lock only, so stopping can join it with
 * s_lock held. Set claims the selection and has the server confirm it; Get answers from m_text
 * while that claim stands and otherwise asks the owner.
 */
#include "Platform/User/UserClipboard.h"
#include "Platform/User/UserText.h"
#include "Platform/User/UserX11Lost.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace Platform {

namespace {

// Expects a code point that is no surrogate; Utf16To8 has replaced those. U+20AC takes the
// three-byte branch: E2, 82, AC.
void PutUtf8(std::string* out, char32_t c) {
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | c >> 6));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | c >> 12));
        out->push_back(char(0x80 | (c >> 6 & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | c >> 18));
        out->push_back(char(0x80 | (c >> 12 & 0x3F)));
        out->push_back(char(0x80 | (c >> 6 & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

// Text goes between programs on X with its lines ended by "\n", and into this program
// with "\r\n", as the clipboard text of the edits: the selection's UTF-8 of UTF-16 text...
std::string Utf16To8(const char16_t* text, size_t chars) {
    std::string out;
    for (size_t i = 0; i < chars; ++i) {
        char32_t c = text[i];
        // Drops "\r" only directly before "\n": "a\r\nb" becomes "a\nb", while a lone "\r" stays.
        if (c == u'\r' && i + 1 < chars && text[i + 1] == u'\n')
            continue;
        // ++i consumes the low half with the high one: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // U+1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < chars && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        PutUtf8(&out, c);
    }
    return out;
}

// ... and UTF-16 text of the selection's UTF-8.
std::u16string Utf8To16(const unsigned char* text, size_t bytes) {
    std::u16string in = UserTextFromUtf8(text, bytes), out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // A "\n" that already follows "\r" gets no second one, so an owner that sends "\r\n" comes
        // through unchanged.
        if (in[i] == u'\n' && (i == 0 || in[i - 1] != u'\r'))
            out += u'\r';
        out += in[i];
    }
    return out;
}

struct Atoms {
    Atom clipboard, utf8, targets, property;
    explicit Atoms(Display* d)
        : clipboard(XInternAtom(d, "CLIPBOARD", False)), utf8(XInternAtom(d, "UTF8_STRING", False)),
          targets(XInternAtom(d, "TARGETS", False)), property(XInternAtom(d, "CORVANE_CLIPBOARD", False)) {}
};

// The owning side: its connection, window and serving thread.
class CClipboardX11 {
public:
    explicit CClipboardX11(const char* display) : m_name(display ? display : "") {
        m_display = UserX11OpenDisplay(display);
        if (!m_display)
            return;
        m_atoms = new Atoms(m_display);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XFlush(m_display);
        // Last, because Serve uses the display, atoms and window at once. When the display does
        // not open no thread exists, which the destructor's joinable() test allows for.
        m_thread = std::thread([this] { Serve(); });
    }
    ~CClipboardX11() {
        // The thread must be joined before the display is closed and the atoms freed, as it uses
        // both; its 20 ms poll bounds how long an idle thread takes to see the flag.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display) {
            XDestroyWindow(m_display, m_window);
            UserX11CloseDisplay(m_display);
        }
        delete m_atoms;
    }
    bool Ok() const { return m_display != nullptr; }

    bool Set(const char16_t* text, size_t chars) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_text = Utf16To8(text, chars);
        XSetSelectionOwner(m_display, m_atoms->clipboard, m_window, CurrentTime);
        // The round trip makes the server process the claim first, so the result tells whether it
        // took effect.
        m_owning = XGetSelectionOwner(m_display, m_atoms->clipboard) == m_window;
        XFlush(m_display);
        return m_owning;
    }

    bool Get(std::u16string* out) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // The server says whether the selection is still ours: another program may have
            // taken it a moment ago, before the thread that serves it read of the change.
            if (m_owning)
                m_owning = XGetSelectionOwner(m_display, m_atoms->clipboard) == m_window;
            // Our own text takes the same conversions as a foreign one: "a\nb" set here is read
            // back as "a\r\nb".
            if (m_owning) {
                *out = Utf8To16(reinterpret_cast<const unsigned char*>(m_text.data()), m_text.size());
                return true;
            }
        }
        // Called with m_lock released: the wait can last a second, and the serving thread needs
        // that lock to answer requests.
        return Ask(out);
    }

private:
    // Reads the selection from its owner through a connection of its own.
    bool Ask(std::u16string* out) {
        Display* d = UserX11OpenDisplay(m_name.empty() ? nullptr : m_name.c_str());
        if (!d)
            return false;
        Atoms atoms(d);
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        bool ok = false;
        if (XGetSelectionOwner(d, atoms.clipboard) != None) {
            XConvertSelection(d, atoms.clipboard, atoms.utf8, atoms.property, w, CurrentTime);
            XFlush(d);
            XEvent event;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(USER_CLIPBOARD_WAIT_MS);
            bool answered = false;
            // The check never blocks and leaves other events queued; polling in 10 ms slices keeps
            // the overrun past the deadline small.
            while (!(answered = XCheckTypedWindowEvent(d, w, SelectionNotify, &event)) &&
                   std::chrono::steady_clock::now() < deadline) {
                pollfd fd = {ConnectionNumber(d), POLLIN, 0};
                poll(&fd, 1, 10);
            }
            // An owner that cannot convert to UTF8_STRING answers with property None.
            if (answered && event.xselection.property != None)
                ok = ReadProperty(d, w, atoms, out);
        }
        XDestroyWindow(d, w);
        UserX11CloseDisplay(d);
        return ok;
    }

    static bool ReadProperty(Display* d, Window w, const Atoms& atoms, std::u16string* out) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so LONG_MAX / 4 asks for the whole property without
        // overflowing in bytes; True deletes it once read.
        if (XGetWindowProperty(d, w, atoms.property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) != Success)
            return false;
        // An incremental transfer arrives with type INCR and is turned down here.
        bool ok = data && format == 8 && (type == atoms.utf8 || type == XA_STRING);
        if (ok)
            *out = Utf8To16(data, count);
        if (data)
            XFree(data);
        return ok;
    }

    void Serve() {
        while (!m_stop && !UserX11DisplayLost()) {  // a lost connection's socket always polls ready
            pollfd fd = {ConnectionNumber(m_display), POLLIN, 0};
            poll(&fd, 1, 20);
            // XPending also finds events that a round trip in Set or Get has already read off the
            // socket into Xlib's queue, for which poll would not wake.
            while (!m_stop && XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == SelectionRequest)
                    Answer(event.xselectionrequest);
                else if (event.type == SelectionClear) {
                    std::lock_guard<std::mutex> hold(m_lock);
                    m_owning = false;
                }
            }
        }
    }

    void Answer(const XSelectionRequestEvent& r) {
        XSelectionEvent reply = {};
        reply.type = SelectionNotify;
        reply.display = r.display;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        // Stays None unless a branch below stores data, so a refused request still gets its answer
        // and the requestor need not wait for a timeout.
        reply.property = None;
        Atom property = r.property != None ? r.property : r.target;  // obsolete clients name no property
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_owning && r.selection == m_atoms->clipboard) {
            if (r.target == m_atoms->targets) {
                // Xlib takes format 32 data as an array of long-sized items, which Atom is, so the
                // array goes in as it stands.
                Atom offered[2] = {m_atoms->targets, m_atoms->utf8};
                XChangeProperty(m_display, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(offered), 2);
                reply.property = property;
            } else if (r.target == m_atoms->utf8) {
                XChangeProperty(m_display, r.requestor, property, m_atoms->utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(m_text.data()), int(m_text.size()));
                reply.property = property;
            }
        }
        XSendEvent(m_display, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(m_display);
    }

    std::string m_name;
    Display* m_display = nullptr;
    // Null until the display is open, since interning atoms needs the connection.
    Atoms* m_atoms = nullptr;
    Window m_window = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;  // m_text, m_owning, requests on m_display from callers
    std::string m_text;  // UTF-8
    bool m_owning = false;
};

std::mutex s_lock;  // s_clipboard and the calls through it
CClipboardX11* s_clipboard = nullptr;
bool s_exitPushed = false;

}  // namespace

void UserClipboardX11Stop() {
    std::lock_guard<std::mutex> hold(s_lock);
    delete s_clipboard;
    s_clipboard = nullptr;
}

void UserClipboardX11Start(const char* display) {
    // Before s_lock is taken: Stop locks the same non-recursive mutex.
    UserClipboardX11Stop();
    std::lock_guard<std::mutex> hold(s_lock);
    auto* clipboard = new CClipboardX11(display);
    if (!clipboard->Ok()) {
        delete clipboard;
        return;
    }
    s_clipboard = clipboard;
    // Stays true over restarts, so the exit handler is registered once.
    if (!s_exitPushed) {
        s_exitPushed = true;
        atexit(UserClipboardX11Stop);
    }
}

bool UserClipboardX11Active() {
    std::lock_guard<std::mutex> hold(s_lock);
    return s_clipboard != nullptr;
}

bool UserClipboardX11SetText(const char16_t* text, size_t chars) {
    std::lock_guard<std::mutex> hold(s_lock);
    return s_clipboard && s_clipboard->Set(text, chars);
}

bool UserClipboardX11GetText(std::u16string* text) {
    std::lock_guard<std::mutex> hold(s_lock);
    return s_clipboard && s_clipboard->Get(text);
}

}  // namespace Platform
