// The registered vertex-format converters: the generic conversion walk instantiated
// with compile-time formats, one global object per (destination, source, transform).

#include "Engine/Gr/GrFvfInternal.h"

namespace {

template <u32 DEST, u32 SOURCE, u32 TRANSFORM>
class CFvfConverter : public CFvfInterface {
    static_assert(TRANSFORM || (DEST & GR_FVF_GROUP) || !(SOURCE & GR_FVF_GROUP),
                  "a grouped source into an ungrouped destination is looked up with transform 1");

public:
    CFvfConverter() : CFvfInterface(DEST, SOURCE, TRANSFORM) {}

    void Convert(u8* dest, const u8* destTerm, const u8* source, u32 count, const GrMatrix* combinedTransform,
                 u32 transformCount) const override {
        u8* end = NFvf::FvfConvertWalk(NFvf::FvfFixedFormats<DEST, SOURCE, TRANSFORM>{}, dest, source, count,
                                       combinedTransform, transformCount);
        ASSERT(end == destTerm);
    }
};

// Bases are built in the order listed and destroyed in reverse.
template <class... CONVERTERS>
struct CFvfConverterSet : CONVERTERS... {};

CFvfConverterSet<
    // Removing or adding normals, 0-4 texture sets; rigid group transforms of pn.
    CFvfConverter<0x1, 0x9, 0>, CFvfConverter<0x9, 0x1, 0>, CFvfConverter<0x9, 0xD, 1>,
    CFvfConverter<0x101, 0x109, 0>, CFvfConverter<0x109, 0x101, 0>, CFvfConverter<0x109, 0x109, 1>,
    CFvfConverter<0x101, 0x105, 1>, CFvfConverter<0x109, 0x10D, 1>,
    CFvfConverter<0x301, 0x309, 0>, CFvfConverter<0x309, 0x301, 0>, CFvfConverter<0x309, 0x309, 1>,
    CFvfConverter<0x309, 0x30D, 1>,
    CFvfConverter<0x701, 0x709, 0>, CFvfConverter<0x709, 0x701, 0>, CFvfConverter<0x709, 0x709, 1>,
    CFvfConverter<0x709, 0x70D, 1>,
    CFvfConverter<0xF01, 0xF09, 0>, CFvfConverter<0xF09, 0xF01, 0>, CFvfConverter<0xF09, 0xF09, 1>,
    CFvfConverter<0xF09, 0xF0D, 1>,
    // Dropping texture sets down to pn.
    CFvfConverter<0x9, 0x109, 0>, CFvfConverter<0x9, 0x309, 0>, CFvfConverter<0x9, 0x709, 0>,
    CFvfConverter<0x9, 0xF09, 0>, CFvfConverter<0x9, 0x10D, 1>, CFvfConverter<0x9, 0x30D, 1>,
    CFvfConverter<0x9, 0x70D, 1>, CFvfConverter<0x9, 0xF0D, 1>,
    // Widening to pn3 with zeroed sets, narrowing pn2 to pn1.
    CFvfConverter<0x709, 0x109, 0>, CFvfConverter<0x709, 0x309, 0>, CFvfConverter<0x109, 0x309, 0>,
    CFvfConverter<0x709, 0x109, 1>, CFvfConverter<0x709, 0x309, 1>, CFvfConverter<0x109, 0x309, 1>,
    // Packing normal, tangent and bitangent into a tangent frame.
    CFvfConverter<0x181, 0x169, 0>, CFvfConverter<0x381, 0x369, 0>, CFvfConverter<0x381, 0x36D, 1>,
    CFvfConverter<0x385, 0x36D, 0>, CFvfConverter<0x781, 0x769, 0>, CFvfConverter<0x781, 0x76D, 1>,
    CFvfConverter<0x785, 0x76D, 0>, CFvfConverter<0xF81, 0xF6D, 1>, CFvfConverter<0xF85, 0xF6D, 0>,
    CFvfConverter<0xF81, 0xF69, 0>>
    s_fvfConverters;

}  // namespace
