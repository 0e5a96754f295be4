// PCA compression of a transfer buffer into one cluster: the mean and the leading
// eigenvectors of the samples' covariance, with each sample's weights on them.

#include <Eigen/Dense>

#include <cmath>
#include <cstring>
#include <vector>

#include "Platform/D3dx9/Mesh/D3dx9MeshObject.h"
#include "Tools/Services/PythonBindings/Mesh/Prt/D3dx9PrtInternal.h"

namespace Platform {

namespace {

// Holds the result of D3DXCreatePRTCompBuffer, which fills the two public matrices directly.
// Sample v is rebuilt as row 0 of m_basis plus the sum over k of m_weights(v, k) times row 1 + k,
// and NormalizeData keeps that sum unchanged.
class CPrtCompBuffer final : public TD3dxObject<ID3DXPRTCompBuffer> {
public:
    CPrtCompBuffer(UINT samples, UINT coeffs, UINT channels, UINT pca)
        : m_samples(samples), m_coeffs(coeffs), m_channels(channels), m_pca(pca) {}

    UINT GetNumSamples() override { return m_samples; }
    UINT GetNumCoeffs() override { return m_coeffs; }
    UINT GetNumChannels() override { return m_channels; }
    UINT GetNumPCA() override { return m_pca; }
    HRESULT NormalizeData() override;
    HRESULT ExtractToMesh(UINT numPca, DWORD usage, UINT usageIndexStart, ID3DXMesh* mesh) override;
    HRESULT ExtractBasis(UINT cluster, float* basis) override;
    HRESULT ExtractPCA(UINT start, UINT count, float* weights) override;

    // basis: (1 + pca) rows of the vector's length (the mean first); weights: samples x pca.
    Eigen::MatrixXd m_basis;
    Eigen::MatrixXd m_weights;

private:
    ~CPrtCompBuffer() override = default;

    UINT m_samples, m_coeffs, m_channels, m_pca;
};

// Divides each weight column by its largest magnitude and multiplies the matching basis row by the
// same number. Weights 2 and -4 become 0.5 and -1 while the vector grows fourfold, so the rows are
// no longer of unit length afterwards.
HRESULT CPrtCompBuffer::NormalizeData() {
    for (UINT k = 0; k < m_pca; ++k) {
        const double span = m_weights.col(k).cwiseAbs().maxCoeff();
        // A component on which no sample varies has only zero weights; dividing by its span would
        // fill the column with NaN.
        if (!(span > 0.0))
            continue;
        m_weights.col(k) /= span;
        m_basis.row(1 + k) *= span;
    }
    return D3D_OK;
}

HRESULT CPrtCompBuffer::ExtractToMesh(UINT numPca, DWORD usage, UINT usageIndexStart, ID3DXMesh* mesh) {
    // Sample v goes to vertex v, so the counts must match.
    if (!mesh || numPca > m_pca || mesh->GetNumVertices() != m_samples)
        return D3DERR_INVALIDCALL;
    CD3dxMesh* target = D3dxMesh(mesh);
    std::vector<int> offsets;  // of each FLOAT2 element written
    // Two weights share one FLOAT2, rounded up: 5 weights need 3 sets, and the second half of the
    // last one keeps its old value. All sets are found before the first write, so a missing one
    // leaves the vertices untouched.
    for (UINT set = 0; set < (numPca + 1) / 2; ++set) {
        int offset = -1;
        for (const D3DVERTEXELEMENT9& e : target->Layout().elements)
            if (e.Stream == 0 && e.Usage == usage && e.UsageIndex == usageIndexStart + set &&
                e.Type == D3DDECLTYPE_FLOAT2)
                offset = e.Offset;
        if (offset < 0)
            return D3DERR_INVALIDCALL;
        offsets.push_back(offset);
    }
    for (UINT v = 0; v < m_samples; ++v)
        for (UINT k = 0; k < numPca; ++k) {
            const float w = float(m_weights(v, k));
            // Weight 3 lands in the second set (3 / 2 = 1), 4 bytes in.
            memcpy(target->Vertex(v) + offsets[k / 2] + 4 * (k % 2), &w, 4);
        }
    return D3D_OK;
}

HRESULT CPrtCompBuffer::ExtractBasis(UINT cluster, float* basis) {
    // There is a single cluster, so 0 is the only valid number.
    if (cluster != 0 || !basis)
        return D3DERR_INVALIDCALL;
    // The caller's array must hold (1 + pca) * coeffs * channels floats.
    for (Eigen::Index r = 0; r < m_basis.rows(); ++r)
        for (Eigen::Index j = 0; j < m_basis.cols(); ++j)
            *basis++ = float(m_basis(r, j));
    return D3D_OK;
}

HRESULT CPrtCompBuffer::ExtractPCA(UINT start, UINT count, float* weights) {
    // Comparing count with what is left after start cannot wrap around as start + count could.
    if (!weights || start > m_samples || count > m_samples - start)
        return D3DERR_INVALIDCALL;
    for (UINT v = start; v < start + count; ++v)
        for (UINT k = 0; k < m_pca; ++k)
            *weights++ = float(m_weights(v, k));
    return D3D_OK;
}

}  // namespace

HRESULT D3DXCreatePRTCompBuffer(D3DXSHCOMPRESSQUALITYTYPE quality, UINT numClusters, UINT numPca,
                                LPD3DXSHPRTSIMULATIONCB callback, void* context, ID3DXPRTBuffer* buffer,
                                ID3DXPRTCompBuffer** compressed) {
    if (!compressed || !buffer)
        return D3DERR_INVALIDCALL;
    *compressed = nullptr;
    const UINT samples = buffer->GetNumSamples(), coeffs = buffer->GetNumCoeffs(), channels = buffer->GetNumChannels();
    // Coefficients of all channels form one vector: 36 of 3 channels give 108 components.
    const UINT length = coeffs * channels;
    // The covariance has only length eigenvectors, so no more can be asked for.
    if ((quality != D3DXSHCQUAL_FASTLOWQUALITY && quality != D3DXSHCQUAL_SLOWHIGHQUALITY) || numClusters != 1 ||
        numPca < 1 || numPca > length)
        return D3DERR_INVALIDCALL;
    return D3dxMeshRun([&] {
        // Progress is reported as 0 and 1 only, and what the callback returns is not looked at.
        if (callback)
            callback(0.0f, context);
        const float* data = PrtBufferData(buffer);
        Eigen::MatrixXd x(samples, length);
        for (UINT s = 0; s < samples; ++s)
            for (UINT j = 0; j < length; ++j)
                x(s, j) = data[size_t(s) * length + j];
        const Eigen::RowVectorXd mean = x.colwise().mean();
        x.rowwise() -= mean;
        // The divisor scales the eigenvalues but not the eigenvectors, which are all that is used.
        const Eigen::MatrixXd covariance = (x.transpose() * x) / double(samples);
        // Ascending eigenvalues: the leading vectors are the last columns.
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(covariance);
        if (solver.info() != Eigen::Success)
            return E_FAIL;
        auto* made = new CPrtCompBuffer(samples, coeffs, channels, numPca);
        made->m_basis.resize(1 + numPca, length);
        made->m_basis.row(0) = mean;
        for (UINT k = 0; k < numPca; ++k) {
            // With length 12, k = 0 takes column 11 and k = 1 column 10.
            Eigen::VectorXd e = solver.eigenvectors().col(length - 1 - k);
            Eigen::Index largest;
            // An eigenvector's sign is arbitrary; making its largest component positive settles
            // it.
            e.cwiseAbs().maxCoeff(&largest);
            if (e(largest) < 0.0)
                e = -e;
            made->m_basis.row(1 + k) = e.transpose();
        }
        // The rows are orthonormal, so multiplying the centred samples by their transpose gives
        // the weights directly.
        made->m_weights = x * made->m_basis.bottomRows(numPca).transpose();
        *compressed = made;
        if (callback)
            callback(1.0f, context);
        return D3D_OK;
    });
}

}  // namespace Platform
