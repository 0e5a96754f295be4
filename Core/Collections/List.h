// TList and TLink: the intrusive doubly linked list. A node embeds a TLink at a fixed
// offset (m_linkOffset), so linking never allocates and one node can sit in several
// lists through several links. The list is a ring closed by its terminator link; the
// last node's next value is tagged with bit 0 and holds the terminator's address minus
// the link offset, so a link can leave its list without knowing the list, and the
// offset of any linked link can be recovered (CalcLinkOffset). An unlinked link points
// to itself. Every operation is constant time except UnlinkAll (linear).
//
// CRingLink: a circular ring of links that share one owner pointer.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"

enum ListLinkType {
    LIST_LINK_AFTER = 1,
    LIST_LINK_BEFORE = 2,
};

constexpr int LINK_OFFSET_UNINIT = static_cast<int>(0xDDDDDDDD);

// The untyped link; TLink<T> only adds typed accessors.
class CLinkBase {
public:
    CLinkBase() { InitSelf(reinterpret_cast<unsigned_ptr>(this)); }
    ~CLinkBase() { Unlink(); }
    CLinkBase(const CLinkBase&) = delete;
    CLinkBase& operator=(const CLinkBase&) = delete;

    bool IsLinked() const { return m_prevLink != this; }
    // Joins the neighbours and leaves this link pointing to itself.
    void Unlink();
    // Links this link (belonging to node) after prev, leaving any list it was in first.
    void InsertAfter(void* node, CLinkBase* prev, int linkOffset);
    // Leaves the old place first, so a node moved to where it already is (the tail
    // relinked at the tail) keeps its place.
    void InsertBefore(void* node, CLinkBase* next, int linkOffset) {
        Unlink();
        InsertAfter(node, next->m_prevLink, linkOffset);
    }
    // The offset of this link inside its node: its address minus the node value that
    // the previous link stores for it.
    int CalcLinkOffset() const {
        return static_cast<int>(reinterpret_cast<unsigned_ptr>(this) - (m_prevLink->m_nextNode & ~unsigned_ptr(1)));
    }
    static bool TermCheck(unsigned_ptr value) { return value & 1; }

protected:
    friend class CListBase;

    void InitSelf(unsigned_ptr node) {
        ASSERT(!(reinterpret_cast<unsigned_ptr>(this) & 3));
        ASSERT(!TermCheck(node));
        m_prevLink = this;
        m_nextNode = node | 1;
    }
    CLinkBase* NextLink() const {
        return reinterpret_cast<CLinkBase*>((m_nextNode & ~unsigned_ptr(1)) + CalcLinkOffset());
    }
    // The node after this link, null at the end.
    void* NextNode() const { return TermCheck(m_nextNode) ? nullptr : reinterpret_cast<void*>(m_nextNode); }
    // The node before this link, null at the start: the previous link is the terminator
    // exactly when the value stored for it is tagged.
    void* PrevNode() const {
        unsigned_ptr value = m_prevLink->m_prevLink->m_nextNode;
        return TermCheck(value) ? nullptr : reinterpret_cast<void*>(value);
    }

    CLinkBase* m_prevLink;
    unsigned_ptr m_nextNode;
};

template <class T>
class TLink : public CLinkBase {
public:
    T* Next() const { return static_cast<T*>(NextNode()); }
    T* Prev() const { return static_cast<T*>(PrevNode()); }
};

// The untyped list; TList<T> adds the node type.
class CListBase {
public:
    CListBase() = default;
    ~CListBase() {
        if (HeadNode())
            UnlinkAll();
    }
    CListBase(const CListBase&) = delete;
    CListBase& operator=(const CListBase&) = delete;

    void SetLinkOffset(int linkOffset);
    int LinkOffset() const { return m_linkOffset; }
    // Resets every member's link to the unlinked state, last first; nodes are not freed.
    void UnlinkAll();
    // Moves the nodes strictly between afterNode and beforeNode of source (null = the
    // source's start or end) into this list, after or before existingNode (null = head
    // or tail), keeping their order, in constant time.
    void Splice(CListBase* source, void* afterNode, void* beforeNode, int linkType, void* existingNode);

protected:
    CLinkBase* LinkOf(const void* node) const {
        return reinterpret_cast<CLinkBase*>(reinterpret_cast<unsigned_ptr>(node) + m_linkOffset);
    }
    void* HeadNode() const { return m_terminator.NextNode(); }
    void* TailNode() const {
        return m_terminator.m_prevLink == &m_terminator
                   ? nullptr
                   : reinterpret_cast<void*>(reinterpret_cast<unsigned_ptr>(m_terminator.m_prevLink) - m_linkOffset);
    }
    void LinkNode(void* node, int linkType, void* existingNode);
    void ResetTerminator() {
        m_terminator.m_prevLink = &m_terminator;
        m_terminator.m_nextNode = (reinterpret_cast<unsigned_ptr>(&m_terminator) - m_linkOffset) | 1;
    }

    int m_linkOffset = LINK_OFFSET_UNINIT;
    CLinkBase m_terminator;
};

template <class T>
class TList : public CListBase {
public:
    TList() = default;
    // A list whose nodes hold their link at the given offset (offsetof(T, m_link)).
    explicit TList(int linkOffset) { SetLinkOffset(linkOffset); }

    T* Head() const { return static_cast<T*>(HeadNode()); }
    T* Tail() const { return static_cast<T*>(TailNode()); }
    T* Next(const T* node) const {
        if (!ASSERT(node))
            return nullptr;
        return static_cast<T*>(static_cast<TLink<T>*>(LinkOf(node))->Next());
    }
    T* Prev(const T* node) const {
        if (!ASSERT(node))
            return nullptr;
        return static_cast<T*>(static_cast<TLink<T>*>(LinkOf(node))->Prev());
    }
    // LIST_LINK_AFTER: after existingNode, or at the head when it is null.
    // LIST_LINK_BEFORE: before existingNode, or at the tail when it is null.
    void Link(T* node, int linkType = LIST_LINK_BEFORE, T* existingNode = nullptr) {
        LinkNode(node, linkType, existingNode);
    }
    void Unlink(T* node) {
        if (ASSERT(node))
            LinkOf(node)->Unlink();
    }
    void Splice(TList* source, T* afterNode, T* beforeNode, int linkType, T* existingNode) {
        CListBase::Splice(source, afterNode, beforeNode, linkType, existingNode);
    }
};

// Declares a list of T linked through the member `link`.
#define LIST_DECLARE(T, link) TList<T>(static_cast<int>(offsetof(T, link)))

class CRingLink {
public:
    CRingLink() : m_prev(this), m_next(this), m_owner(nullptr) {}
    ~CRingLink() { Unlink(); }
    CRingLink(const CRingLink&) = delete;
    CRingLink& operator=(const CRingLink&) = delete;

    // Puts this link (alone in its ring) after other in other's ring.
    void LinkAfter(CRingLink* other);
    void Unlink();
    CRingLink* Next() const { return m_next; }
    CRingLink* Prev() const { return m_prev; }
    void* Owner() const { return m_owner; }
    // Stores the owner in this link and every other link of its ring.
    void SetOwner(void* owner);
    // Dissolves the ring: every link points to itself and loses its owner.
    void DetachAll();

private:
    CRingLink* m_prev;
    CRingLink* m_next;
    void* m_owner;
};
