#version 450
// The same program as the skinned vs_2_0 shader of ShaderTokenBench.
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 blendIndices;
layout(location = 2) in vec4 blendWeights;
layout(location = 3) in vec3 normal;
layout(location = 4) in vec4 texCoord0;
layout(location = 5) in vec4 texCoord1;
layout(location = 0) out vec4 diffuse;
layout(location = 1) out vec4 uv0;
layout(location = 2) out vec2 uv1;
layout(location = 3) out float fog;
layout(std140, binding = 0) uniform Constants {
    mat4 viewProjection;
    vec4 ambient;
    vec4 lightDir0, lightColor0, lightDir1, lightColor1;
    vec4 eye, specular, fogParams;
    vec4 texTransform0, texTransform1;
    vec4 bones[72];
};
void main() {
    ivec4 index = ivec4(blendIndices * 3.0 + 0.5);
    vec4 row0 = vec4(0), row1 = vec4(0), row2 = vec4(0);
    for (int k = 0; k < 4; ++k) {
        row0 += blendWeights[k] * bones[index[k]];
        row1 += blendWeights[k] * bones[index[k] + 1];
        row2 += blendWeights[k] * bones[index[k] + 2];
    }
    vec4 world = vec4(dot(position, row0), dot(position, row1), dot(position, row2), 1.0);
    gl_Position = viewProjection * world;
    vec3 n = normalize(vec3(dot(normal, row0.xyz), dot(normal, row1.xyz), dot(normal, row2.xyz)));
    vec4 color = ambient + lightColor0 * max(dot(n, -lightDir0.xyz), 0.0);
    color += lightColor1 * max(dot(n, -lightDir1.xyz), 0.0);
    vec3 h = normalize(eye.xyz - world.xyz);
    float s = exp2(log2(max(dot(n, h), 0.0)) * specular.w);
    diffuse = specular * s + color;
    fog = dot(world, viewProjection[2]) * fogParams.x + fogParams.y;
    uv0 = texCoord0;
    uv1 = vec2(dot(texCoord1, texTransform0), dot(texCoord1, texTransform1));
}
