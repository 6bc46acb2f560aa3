// Particle layer composite: the reduced copy of the scene with the large
// particles blended over it, less the reduced copy alone, is what those
// particles changed. u_sign picks the part that brightens (1) or darkens (-1);
// the blend adds the one and takes away the other.
in vec2 v_uv;
uniform sampler2D u_layer;
uniform sampler2D u_base;
uniform float u_sign;
layout(location = 0) out vec4 o_color;
void main()
{
    vec3 d = (texture(u_layer, v_uv).rgb - texture(u_base, v_uv).rgb) * u_sign;
    o_color = vec4(max(d, vec3(0.0)), 1.0);
}
