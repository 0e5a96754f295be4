// Driver ids: TIdMgr add/free and IGrIdDeref against the anchor a user would otherwise
// write, a std::vector of pointers with a std::vector free stack. Each round adds n
// objects, frees them all and adds them again (so ids come from the free stack), or
// looks up n live ids.

#include <benchmark/benchmark.h>

#include <vector>

#include "Engine/Gr/GrInt.h"
#include "Services/IdMgr/IdMgr.h"

namespace {

struct Object {
    i32 type;
};

// The anchor: the same rules (id 0 reserved, last freed first) on standard containers.
template <class Object>
class VectorIds {
public:
    VectorIds() { m_objects.push_back(nullptr); }
    i32 Add(Object* object) {
        if (!m_free.empty()) {
            i32 id = m_free.back();
            m_free.pop_back();
            m_objects[size_t(id)] = object;
            return id;
        }
        m_objects.push_back(object);
        return i32(m_objects.size() - 1);
    }
    void Free(i32 id) {
        m_objects[size_t(id)] = nullptr;
        m_free.push_back(id);
    }
    Object* Get(i32 id) const { return m_objects[size_t(id)]; }

private:
    std::vector<Object*> m_objects;
    std::vector<i32> m_free;
};

template <class Ids>
void AddFreeRounds(benchmark::State& state) {
    Ids ids;
    std::vector<Object> objects(size_t(state.range(0)));
    std::vector<i32> held(objects.size());
    for (auto _ : state) {
        for (size_t i = 0; i < objects.size(); ++i)
            held[i] = ids.Add(&objects[i]);
        for (i32 id : held)
            ids.Free(id);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * i64(objects.size()) * 2);
}

void BM_IdMgrAddFree(benchmark::State& state) { AddFreeRounds<TIdMgr<Object>>(state); }
void BM_VectorAddFree(benchmark::State& state) { AddFreeRounds<VectorIds<Object>>(state); }

class BenchIdObject : public CIGrIdObject {
public:
    BenchIdObject() : CIGrIdObject(DDI_ID_GEOSET) {}
};

// n id objects, allocated as the engine allocates them, and their ids.
struct IdObjects {
    explicit IdObjects(i64 n) {
        for (i64 i = 0; i < n; ++i)
            objects.push_back(new BenchIdObject);
    }
    ~IdObjects() {
        for (BenchIdObject* o : objects)
            delete o;
    }
    std::vector<BenchIdObject*> objects;
};

void BM_IdDeref(benchmark::State& state) {
    IdObjects set(state.range(0));
    std::vector<i32> ids;
    for (BenchIdObject* o : set.objects)
        ids.push_back(o->GetId());
    for (auto _ : state) {
        for (i32 id : ids)
            benchmark::DoNotOptimize(IGrIdDeref(DDI_ID_GEOSET, id));
    }
    state.SetItemsProcessed(state.iterations() * i64(ids.size()));
}

// The anchor lookup of the same objects: index, null check and type check, in a
// manager that lives as long as the process, as the engine's managers do.
VectorIds<CIGrIdObject>& AnchorMgr() {
    static VectorIds<CIGrIdObject> s_mgr;
    return s_mgr;
}

void BM_VectorDeref(benchmark::State& state) {
    IdObjects set(state.range(0));
    std::vector<i32> ids;
    for (BenchIdObject* o : set.objects)
        ids.push_back(AnchorMgr().Add(o));
    for (auto _ : state) {
        for (i32 id : ids) {
            CIGrIdObject* o = AnchorMgr().Get(id);
            benchmark::DoNotOptimize(o && o->m_type == DDI_ID_GEOSET ? o : nullptr);
        }
    }
    state.SetItemsProcessed(state.iterations() * i64(ids.size()));
    for (i32 id : ids)
        AnchorMgr().Free(id);
}

BENCHMARK(BM_IdMgrAddFree)->Arg(1000);
BENCHMARK(BM_VectorAddFree)->Arg(1000);
BENCHMARK(BM_IdDeref)->Arg(1000);
BENCHMARK(BM_VectorDeref)->Arg(1000);

}  // namespace
