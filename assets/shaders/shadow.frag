// Sun-shadow caster: EVSM moments (e^(c d), e^(2 c d)) in the first target; the
// caster id in the second, a 32-bit integer with the caster group in its top bit,
// so ids of any size keep their value.
in float v_depth;
uniform float u_evsm_c;
uniform uint u_shadow_id;
uniform int u_caster_group;
uniform float u_glow_far;
layout(location = 0) out vec4 o_moments;
layout(location = 1) out uint o_caster;
void main()
{
    float c = u_evsm_c > 0.0 ? u_evsm_c : 40.0;
    float w = exp(c * clamp(v_depth, 0.0, 1.0));
    o_moments = vec4(w, w * w, 0.0, 1.0);
    o_caster = (u_shadow_id & 0x7fffffffu) | (u_caster_group != 0 ? 0x80000000u : 0u);
}
