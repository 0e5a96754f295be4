#version 450
// The same program as the looping ps_3_0 shader of ShaderTokenBench.
layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 result;
layout(binding = 1) uniform sampler2D image;
layout(std140, binding = 0) uniform Constants {
    vec4 step;
    ivec4 taps;
};
void main() {
    vec4 base = texture(image, uv);
    if (any(lessThan(base, vec4(0.0))))
        discard;
    vec4 sum = vec4(0.0);
    vec2 p = uv;
    for (int i = 0; i < taps.x; ++i) {
        p += step.xy;
        sum += texture(image, p) * 0.25;
    }
    vec2 dx = dFdx(uv), dy = dFdy(uv);
    float footprint = inversesqrt(max(dot(dx, dx), dot(dy, dy)));
    sum *= color;
    sum.w = footprint >= 0.0 ? sum.w : 1.0;
    result = sum;
}
