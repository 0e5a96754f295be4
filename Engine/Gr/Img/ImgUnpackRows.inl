// The alpha unpacker registrations in registration order:
//   IMG_UNPACK_ALPHA_ROW(No., format, lower, family, class)
IMG_UNPACK_ALPHA_ROW(1, ARGB_8888, 1, UNPACK_ALPHA, CUnpackAlphaLinear<Null, Null, 4, UnpackLower<8>>)
IMG_UNPACK_ALPHA_ROW(2, ARGB_8888, 0, UNPACK_ALPHA, CUnpackAlphaLinear<Null, Null, 4, UnpackUpper<8>>)
IMG_UNPACK_ALPHA_ROW(3, DXT5,      1, UNPACK_ALPHA, CUnpackAlphaDxt5<UnpackLower<8>>)
IMG_UNPACK_ALPHA_ROW(4, DXT5,      0, UNPACK_ALPHA, CUnpackAlphaDxt5<UnpackUpper<8>>)
