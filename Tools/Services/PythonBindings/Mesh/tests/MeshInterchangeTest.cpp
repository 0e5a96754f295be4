// OBJ and 3DS files exchanged with assimp (Debian's assimp-utils, a test tool): polygon
// files the test builds are exported to OBJ by assimp and read by ours (also with a
// byte-order mark and relative indices); our OBJ and 3DS
// files are read by assimp and written back as ASCII STL. Faces and areas must agree.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Tools/Services/PythonBindings/Mesh/MeshWrite.h"
#include "Tools/Services/PythonBindings/Mesh/ObjReader.h"

namespace {

// A closed solid of polygons (corners counter-clockwise from outside).
struct Shape {
    const char* name;
    std::vector<Coord3f> points;
    std::vector<std::vector<u16>> faces;

    unsigned Triangles() const {
        unsigned n = 0;
        for (const auto& f : faces)
            n += unsigned(f.size()) - 2;
        return n;
    }
};

double TriangleArea(const Coord3f& a, const Coord3f& b, const Coord3f& c) {
    const double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

double ShapeArea(const Shape& s) {
    double area = 0;
    for (const auto& f : s.faces)
        for (size_t k = 2; k < f.size(); ++k)
            area += TriangleArea(s.points[f[0]], s.points[f[k - 1]], s.points[f[k]]);
    return area;
}

double MeshArea(const MeshData& m) {
    double area = 0;
    for (unsigned t = 0; t + 2 < m.index.Count(); t += 3)
        area += TriangleArea(m.position[m.index[t]], m.position[m.index[t + 1]], m.position[m.index[t + 2]]);
    return area;
}

// A prism over a regular polygon of n corners, radius r, from z = 0 to z = h: two
// n-cornered caps and n quads.
Shape Prism(const char* name, unsigned n, float r, float h) {
    Shape s{name, {}, {}};
    for (float z : {0.0f, h})
        for (unsigned i = 0; i < n; ++i) {
            const float a = 6.2831853f * float(i) / float(n);
            s.points.push_back({r * std::cos(a), r * std::sin(a), z});
        }
    std::vector<u16> bottom, top;
    for (unsigned i = 0; i < n; ++i) {
        bottom.push_back(u16(n - 1 - i));
        top.push_back(u16(n + i));
        const u16 j = u16((i + 1) % n);
        s.faces.push_back({u16(i), j, u16(n + j), u16(n + i)});
    }
    s.faces.push_back(bottom);
    s.faces.push_back(top);
    return s;
}

std::vector<Shape> Shapes() {
    return {Prism("hexagonal prism", 6, 1.0f, 2.0f), Prism("octagonal prism, small numbers", 8, 3e-3f, 2e-5f),
            Prism("square prism, large numbers", 4, 2.5e4f, 1e5f)};
}

std::string Off(const Shape& s) {
    std::ostringstream out;
    out.precision(9);
    out << "OFF\n" << s.points.size() << " " << s.faces.size() << " 0\n";
    for (const Coord3f& p : s.points)
        out << p.x << " " << p.y << " " << p.z << "\n";
    for (const auto& f : s.faces) {
        out << f.size();
        for (u16 i : f)
            out << " " << i;
        out << "\n";
    }
    return out.str();
}

// The triangles of an ASCII STL file.
std::vector<std::vector<Coord3f>> StlTriangles(const std::string& text) {
    std::vector<std::vector<Coord3f>> triangles;
    std::istringstream in(text);
    std::string word;
    std::vector<Coord3f> corners;
    while (in >> word) {
        if (word != "vertex")
            continue;
        Coord3f p;
        in >> p.x >> p.y >> p.z;
        corners.push_back(p);
        if (corners.size() == 3) {
            triangles.push_back(corners);
            corners.clear();
        }
    }
    return triangles;
}

// The OBJ text with a UTF-8 byte-order mark in front and every face index written
// relative to the entries read so far (-1 the last), as some exporters write them.
std::string MarkedAndRelative(const std::string& obj) {
    std::istringstream in(obj);
    std::string out = "\xEF\xBB\xBF", line;
    long positions = 0, texCoords = 0, normals = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword, corner;
        words >> keyword;
        positions += keyword == "v";
        texCoords += keyword == "vt";
        normals += keyword == "vn";
        if (keyword != "f") {
            out += line + "\n";
            continue;
        }
        out += "f";
        while (words >> corner) {
            const long counts[3] = {positions, texCoords, normals};
            std::string relative;
            size_t field = 0, start = 0;
            for (size_t slash; field < 3; ++field, start = slash + 1) {
                slash = corner.find('/', start);
                const std::string text = corner.substr(start, slash == std::string::npos ? slash : slash - start);
                relative += (field ? "/" : " ") + (text.empty() ? text : std::to_string(std::stol(text) - counts[field] - 1));
                if (slash == std::string::npos)
                    break;
            }
            out += relative;
        }
        out += "\n";
    }
    return out;
}

class MeshInterchangeTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(std::system("command -v assimp > /dev/null"), 0) << "assimp (assimp-utils) is not installed";
    }
    // assimp export from to, quietly; true when it succeeded.
    bool Export(const std::string& from, const std::string& to) const {
        const std::string command = "assimp export '" + from + "' '" + to + "' > '" + m_system + "/assimp.log' 2>&1";
        return std::system(command.c_str()) == 0;
    }
};

TEST_F(MeshInterchangeTest, ObjFilesExportedByAssimpReadWithTheSameFacesAndArea) {
    for (const Shape& s : Shapes()) {
        SCOPED_TRACE(s.name);
        const std::string off = Make("shape.off", Off(s)), obj = m_system + "/shape.obj";
        ASSERT_TRUE(Export(off, obj)) << Read(m_system + "/assimp.log");
        EXPECT_NE(Read(obj).find("\nf  "), std::string::npos) << "assimp's face lines lead with two blanks";
        MeshData* mesh = MeshLoadObj(At(u"shape.obj").c_str());
        ASSERT_NE(mesh, nullptr) << Read(obj);
        EXPECT_EQ(mesh->index.Count(), 3 * s.Triangles());
        const double expected = ShapeArea(s);
        EXPECT_NEAR(MeshArea(*mesh), expected, expected * 1e-5);
        delete mesh;
        // The same file with a byte-order mark and relative indices reads the same.
        const std::string marked = MarkedAndRelative(Read(obj));
        ASSERT_NE(marked.find(" -1"), std::string::npos) << marked;
        Make("marked.obj", marked);
        mesh = MeshLoadObj(At(u"marked.obj").c_str());
        ASSERT_NE(mesh, nullptr) << marked;
        EXPECT_EQ(mesh->index.Count(), 3 * s.Triangles());
        EXPECT_NEAR(MeshArea(*mesh), expected, expected * 1e-5);
        delete mesh;
    }
}

// The OBJ writer keeps six decimals ("%f"): the shape of small numbers is left out.
TEST_F(MeshInterchangeTest, OurObjAnd3dsFilesReadByAssimpWithTheSameFacesAndArea) {
    const std::vector<Shape> shapes = Shapes();
    for (const Shape& s : {shapes[0], shapes[2]}) {
        SCOPED_TRACE(s.name);
        MeshData mesh;
        mesh.position.Append(s.points.data(), unsigned(s.points.size()));
        for (const auto& f : s.faces)
            for (size_t k = 2; k < f.size(); ++k) {
                const u16 tri[3] = {f[0], f[k - 1], f[k]};
                mesh.index.Append(tri, 3);
            }
        ASSERT_TRUE(MeshSaveObj(mesh, At(u"ours.obj").c_str()));
        ASSERT_TRUE(MeshSave3ds(mesh, At(u"ours.3ds").c_str()));
        for (const char* file : {"ours.obj", "ours.3ds"}) {
            SCOPED_TRACE(file);
            const std::string stl = m_system + "/back.stl";
            ASSERT_TRUE(Export(m_system + "/" + file, stl)) << Read(m_system + "/assimp.log");
            const auto triangles = StlTriangles(Read(stl));
            EXPECT_EQ(triangles.size(), size_t(s.Triangles()));
            double area = 0;
            for (const auto& t : triangles)
                area += TriangleArea(t[0], t[1], t[2]);
            const double expected = ShapeArea(s);
            EXPECT_NEAR(area, expected, expected * 1e-5);
        }
    }
}

}  // namespace
