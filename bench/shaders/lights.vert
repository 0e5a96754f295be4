#version 450
// The same program as the point-light vs_3_0 shader of ShaderTokenBench.
layout(location = 0) in vec4 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 texCoord;
layout(location = 0) out vec4 color;
layout(location = 1) out vec2 uv;
layout(location = 2) out vec3 worldNormal;
layout(std140, binding = 0) uniform Constants {
    mat4 worldViewProjection;
    mat4 world;
    vec4 ambient;
    vec4 attenuation;
    vec4 lightPosition[4];
    vec4 lightColor[4];
    ivec4 lightCount;
};
void main() {
    gl_Position = worldViewProjection * position;
    vec3 p = (world * position).xyz;
    vec3 n = normalize(mat3(world) * normal);
    vec4 sum = ambient;
    for (int i = 0; i < lightCount.x; ++i) {
        vec3 d = lightPosition[i].xyz - p;
        float inverse = inversesqrt(dot(d, d));
        float lambert = max(dot(n, d * inverse), 0.0);
        float fade = clamp((1.0 / inverse) * attenuation.x + attenuation.y, 0.0, 1.0);
        sum.xyz += lightColor[i].xyz * (lambert * fade);
    }
    color = sum;
    uv = texCoord;
    worldNormal = n;
}
