/*
 * Looks a role up in the shared table and packs its name, checking the range before the read.
 */
#include "Engine/PostProc/PostProcRoles.h"

#include "Services/Token/Token.h"

u32 PostProcRoleToken(EPostRole role) {
    return role < POST_ROLES ? TokenFromString(POST_ROLE_TABLE[role].name) : 0;
}
