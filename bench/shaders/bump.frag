#version 450
// The same program as the normal-mapped ps_2_0 shader of ShaderTokenBench.
layout(location = 0) in vec2 uv;
layout(location = 1) in vec3 lightTangent;
layout(location = 2) in vec3 halfTangent;
layout(location = 3) in vec4 color;
layout(location = 0) out vec4 result;
layout(binding = 1) uniform sampler2D diffuseMap;
layout(binding = 2) uniform sampler2D normalMap;
layout(binding = 3) uniform samplerCube environment;
layout(std140, binding = 0) uniform Constants {
    vec4 diffuseColor, specularColor, reflectColor;
};
void main() {
    vec4 base = texture(diffuseMap, uv);
    vec3 n = normalize(texture(normalMap, uv).xyz * 2.0 - 1.0);
    vec3 l = normalize(lightTangent);
    vec3 h = normalize(halfTangent);
    float lambert = clamp(dot(n, l), 0.0, 1.0);
    float highlight = pow(clamp(dot(n, h), 0.0, 1.0), specularColor.w);
    vec3 lit = base.xyz * diffuseColor.xyz * lambert + specularColor.xyz * highlight;
    vec3 r = n * (2.0 * dot(n, h)) - h;
    lit += texture(environment, r).xyz * reflectColor.xyz;
    result = vec4(lit * color.xyz, base.w);
}
