/*
 * Expands the image list into a table pairing each source name with its compiled image.
 */
#include "Engine/PostProc/PostProcImages.h"

const SPostImage POST_IMAGE_TABLE[POST_IMAGES] = {
#define POST_IMAGE_ROW(symbol, name) {name, &POST_IMAGE_##symbol},
    POST_IMAGE_LIST(POST_IMAGE_ROW)
#undef POST_IMAGE_ROW
};
