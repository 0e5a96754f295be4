/*
 * Does the pointer surgery behind the intrusive list and the owner ring. List insertion funnels
 * into InsertAfter, which first calls Unlink, so a node can move straight from one list to
 * another. A link's offset is derived from the value its previous link stores, so neighbours must
 * be read before that value changes.
 */
#include "Core/Collections/List.h"

void CLinkBase::Unlink() {
    if (!IsLinked())
        return;
    // Must come first: NextLink reads m_prevLink->m_nextNode, which is overwritten below.
    CLinkBase* next = NextLink();
    // The node of a linked link is the value its neighbour stored for it; keep it so
    // the unlinked link still yields its own offset, as UnlinkAll leaves its links.
    unsigned_ptr node = m_prevLink->m_nextNode;
    next->m_prevLink = m_prevLink;
    m_prevLink->m_nextNode = m_nextNode;
    m_prevLink = this;
    m_nextNode = node | 1;
}

void CLinkBase::InsertAfter(void* node, CLinkBase* prev, int linkOffset) {
    Unlink();
    // Read only after Unlink, which may have changed what follows prev.
    CLinkBase* next = prev->NextLink();
    m_prevLink = prev;
    // Copies the tag too, so a link inserted at the tail becomes the tagged end.
    m_nextNode = prev->m_nextNode;
    prev->m_nextNode = reinterpret_cast<unsigned_ptr>(node);
    next->m_prevLink = this;
    // Holds only once prev stores node, since the offset is computed from that value.
    ASSERT(linkOffset == CalcLinkOffset());
}

// The list must be empty because the terminator's stored value depends on the offset and is
// rebuilt here.
void CListBase::SetLinkOffset(int linkOffset) {
    ASSERT(!HeadNode());
    m_linkOffset = linkOffset;
    ResetTerminator();
}

void CListBase::LinkNode(void* node, int linkType, void* existingNode) {
    ASSERT(node != existingNode);
    ASSERT(m_linkOffset != static_cast<int>(LINK_OFFSET_UNINIT));
    if (linkType != LIST_LINK_AFTER && linkType != LIST_LINK_BEFORE) {
        ASSERT((linkType == LIST_LINK_AFTER) || (linkType == LIST_LINK_BEFORE));
        linkType = LIST_LINK_BEFORE;
    }
    CLinkBase* link = LinkOf(node);
    // The terminator sits at both ends of the ring: after it is the head, before it the tail.
    CLinkBase* existing = existingNode ? LinkOf(existingNode) : &m_terminator;
    if (linkType == LIST_LINK_AFTER)
        link->InsertAfter(node, existing, m_linkOffset);
    else
        link->InsertBefore(node, existing, m_linkOffset);
}

void CListBase::UnlinkAll() {
    // Walks backwards because m_prevLink is a plain pointer, while NextLink would need neighbours
    // still intact.
    CLinkBase* link = m_terminator.m_prevLink;
    while (link != &m_terminator) {
        CLinkBase* prev = link->m_prevLink;
        link->m_prevLink = link;
        // With offset 0x10, a link at 0x1010 stores 0x1001.
        link->m_nextNode = (reinterpret_cast<unsigned_ptr>(link) - m_linkOffset) | 1;
        link = prev;
    }
    ResetTerminator();
}

void CListBase::Splice(CListBase* source, void* afterNode, void* beforeNode, int linkType, void* existingNode) {
    ASSERT(m_linkOffset != static_cast<int>(LINK_OFFSET_UNINIT));
    ASSERT(m_linkOffset == source->m_linkOffset);
    CLinkBase* sourceTerminator = &source->m_terminator;
    ASSERT(sourceTerminator != &m_terminator);

    CLinkBase* afterLink = afterNode ? source->LinkOf(afterNode) : sourceTerminator;
    CLinkBase* beforeLink = beforeNode ? source->LinkOf(beforeNode) : sourceTerminator;
    CLinkBase* firstLink = afterLink->NextLink();
    CLinkBase* lastLink = beforeLink->m_prevLink;
    // Nothing lies between the bounds, which also covers an empty source.
    if (lastLink == afterLink)
        return;
    ASSERT(firstLink != beforeLink);
    unsigned_ptr firstNode = afterLink->m_nextNode;
    // Tagged if the range reaches the source's tail; afterLink then inherits the end mark. Taking
    // B and C from A, B, C leaves A as tail.
    unsigned_ptr lastNextNode = lastLink->m_nextNode;
    ASSERT(firstNode);
    ASSERT(lastNextNode);

    // Close the gap in the source.
    afterLink->m_nextNode = lastNextNode;
    beforeLink->m_prevLink = afterLink;

    // Find the target's neighbours.
    CLinkBase* existing = existingNode ? LinkOf(existingNode) : &m_terminator;
    CLinkBase* prevLink;
    switch (linkType) {
    case LIST_LINK_AFTER:
        prevLink = existing;
        break;
    case LIST_LINK_BEFORE:
        prevLink = existing->m_prevLink;
        break;
    default:
        ASSERT_SWITCH(linkType);
        prevLink = existing->m_prevLink;
        break;
    }
    // Must precede the write to prevLink->m_nextNode, from which NextLink starts.
    CLinkBase* nextLink = prevLink->NextLink();
    lastLink->m_nextNode = prevLink->m_nextNode;
    prevLink->m_nextNode = firstNode;
    firstLink->m_prevLink = prevLink;
    nextLink->m_prevLink = lastLink;
}

// m_owner is left unchanged; the link does not take on the ring's owner.
void CRingLink::LinkAfter(CRingLink* other) {
    Unlink();
    m_prev = other;
    m_next = other->m_next;
    other->m_next->m_prev = this;
    other->m_next = this;
}

// On a lone link these writes only touch itself, so repeating the call is harmless. The owner
// stays.
void CRingLink::Unlink() {
    m_prev->m_next = m_next;
    m_next->m_prev = m_prev;
    m_prev = m_next = this;
}

void CRingLink::SetOwner(void* owner) {
    CRingLink* link = this;
    do {
        link->m_owner = owner;
        link = link->m_next;
    } while (link != this);
}

void CRingLink::DetachAll() {
    CRingLink* link = this;
    do {
        // Saved before the link is reset; the last link still leads back to this, ending the loop.
        CRingLink* next = link->m_next;
        link->m_prev = link->m_next = link;
        link->m_owner = nullptr;
        link = next;
    } while (link != this);
}
