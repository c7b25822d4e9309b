// The tests' VST3 host's side of the objects it hands a plugin: the functions every object
// has, for objects of the host's that live as long as the call that lends them and for those
// the plugin asks it to make and lets go of itself.
#pragma once

#include <cstdint>

#include "travesty/base.h"

// The host's objects answer for themselves and for the one interface they are; they live
// on main()'s stack, so counting references would change nothing.
template <const v3_tuid& OWN>
v3_result V3_API query(void* self, const v3_tuid iid, void** out)
{
    const bool known = v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, OWN);
    *out = known ? self : nullptr;
    return known ? V3_OK : V3_NO_INTERFACE;
}
inline uint32_t V3_API ref(void*) { return 1; }
// One that also hands out another interface, an object `other` finds beside it.
template <const v3_tuid& OWN, const v3_tuid& OTHER, void* (*other)(void*)>
v3_result V3_API queryBoth(void* self, const v3_tuid iid, void** out)
{
    if (!v3_tuid_match(iid, OTHER))
        return query<OWN>(self, iid, out);
    *out = other(self);
    return V3_OK;
}

// The table of functions of one of the host's objects: the three every object has, and the
// interface's own, which `fill` sets.
template <typename Table, const v3_tuid& IID, typename Fill>
Table comTable(Fill fill, decltype(v3_funknown::query_interface) answer = query<IID>)
{
    Table table{};
    table.query_interface = answer;
    table.ref = ref;
    table.unref = ref;
    fill(table);
    return table;
}

// The objects a plugin asks the host to make live as long as their references.
template <typename T, const v3_tuid& IID>
v3_result V3_API countedQuery(void* self, const v3_tuid iid, void** out)
{
    const bool known = v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, IID);
    *out = known ? self : nullptr;
    if (known)
        ++static_cast<T*>(self)->refs;
    return known ? V3_OK : V3_NO_INTERFACE;
}
template <typename T>
uint32_t V3_API countedRef(void* self)
{
    return ++static_cast<T*>(self)->refs;
}
template <typename T>
uint32_t V3_API countedUnref(void* self)
{
    auto* object = static_cast<T*>(self);
    const uint32_t left = --object->refs;
    if (left == 0)
        delete object;
    return left;
}
template <typename Table, typename T, const v3_tuid& IID, typename Fill>
Table countedTable(Fill fill)
{
    Table table{};
    table.query_interface = countedQuery<T, IID>;
    table.ref = countedRef<T>;
    table.unref = countedUnref<T>;
    fill(table);
    return table;
}
