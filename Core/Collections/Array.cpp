#include "Core/Collections/Array.h"

unsigned ArrayCalcAlloc(unsigned count, unsigned alloc, unsigned* step) {
    if (!alloc)
        return count;
    unsigned s = *step;
    unsigned doubled = alloc * 2;
    if (count >= (doubled > s ? doubled : s))
        return count;
    if (count < s)
        return doubled > count ? doubled : count;
    if (count >= alloc + s)
        return (count + s - 1) / s * s;
    if (count >= 16 * s) {
        s *= 2;
        *step = s;
    }
    return alloc + s;
}
