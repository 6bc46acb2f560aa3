// Glow-lamp shadow caster: EVSM moments of the distance to the lamp over its far range.
in vec3 v_world;
uniform vec3 u_glow_lamp;
uniform float u_glow_far;
uniform float u_evsm_c;
layout(location = 0) out vec4 o_moments;
void main()
{
    float d = clamp(length(v_world - u_glow_lamp) / max(u_glow_far, 1.0), 0.0, 1.0);
    float c = u_evsm_c > 0.0 ? u_evsm_c : 5.4;
    float w = exp(c * d);
    o_moments = vec4(w, w * w, d, 1.0);
}
