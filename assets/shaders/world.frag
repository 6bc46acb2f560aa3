// World parts: sun light with two EVSM cascades (or the voxel sun-visibility
// volume), up to 32 point lights, the 13 materials with their maps, studs and
// inlets per face, six-face decals, texture modes, glow and the fog depth.
#ifndef QG_FAST_LIT
#define QG_FULL_LIGHT 1
#endif

in vec3 v_world_pos;
in vec3 v_normal;
in vec3 v_local_pos;
in vec3 v_local_normal;
in vec2 v_uv;
in vec3 v_color;
in vec3 v_size;
in float v_view_depth;
flat in float v_face_code;
flat in int v_instanced;
flat in vec4 v_fx;   // an effects batch's own look per particle (see world.vert)

uniform vec3 u_light_dir;
uniform vec3 u_light_color;
uniform vec3 u_camera_pos;
uniform vec3 u_fog_color;
uniform float u_fog_start;
uniform float u_fog_end;
uniform int u_fog_enabled;

uniform sampler2D u_texture;        // unit 0
uniform int u_has_texture;          // texture mode
uniform sampler2D u_normal_map;     // unit 2, stud or inlet normals
uniform sampler2D u_inlet_map;      // unit 3
uniform int u_face_mode;
uniform int u_face_surf[6];
uniform int u_part_shape;

uniform sampler2D u_mat_albedo;     // unit 8
uniform sampler2D u_mat_normal;     // unit 9
uniform sampler2D u_mat_specular;   // unit 10
uniform int u_part_material;
uniform int u_mesh_maps;

uniform sampler2DArray u_decal_map;      // unit 11
uniform sampler2DArray u_decal_nml_map;  // unit 12
uniform sampler2DArray u_decal_spec_map; // unit 13
uniform int u_decal_mask;
uniform int u_decal_opaque;
uniform int u_decal_mode[6];
uniform vec2 u_decal_tile[6];

uniform SHADOW_SAMPLER u_shadow_map;       // unit 1
uniform SHADOW_SAMPLER u_shadow_map_near;  // unit 7
uniform mat4 u_light_space;
uniform mat4 u_light_space_near;
uniform int u_shadow_enabled;
uniform int u_shadow_soft;
uniform int u_shadow_cascades;
uniform uint u_shadow_id;
uniform int u_shadow_face_ids;
uniform float u_shadow_depth_bias;
uniform float u_shadow_exp;
uniform float u_shadow_range;

uniform VOXEL_SAMPLER u_voxel_map;  // unit 4
uniform int u_voxel_enabled;
uniform vec3 u_voxel_origin;
uniform float u_voxel_size;
uniform int u_voxel_dim;
uniform float u_voxel_range;

uniform int u_glow_light_count;
uniform vec3 u_glow_light_pos[32];
uniform vec3 u_glow_light_color[32];
uniform float u_glow_light_range[32];
uniform uint u_glow_light_entity[32];
#ifndef QG_NO_GLOW_SHADOWS
uniform int u_glow_shadow_count;
uniform sampler2D u_glow_shadow_map0;
uniform sampler2D u_glow_shadow_map1;
uniform mat4 u_glow_ls[2];
#endif

uniform float u_glow;
uniform float u_alpha;
uniform float u_contact_shade;

layout(location = 0) out vec4 o_color;
#if defined(QG_FX_LAYER)
// The effects' reduced layer: the same colour blended over the scene's copy,
// over black and over white, in one draw.
layout(location = 1) out vec4 o_over_black;
layout(location = 2) out vec4 o_over_white;
#elif !defined(QG_NO_FOG_MRT)
layout(location = 1) out float o_fog_depth;
#endif

// Mesh face of a box vertex from its local normal: +Z, -Z, +Y, -Y, +X, -X.
int mesh_face(vec3 n)
{
    vec3 a = abs(n);
    if (a.z >= a.x && a.z >= a.y) return n.z >= 0.0 ? 0 : 1;
    if (a.y >= a.x) return n.y >= 0.0 ? 2 : 3;
    return n.x >= 0.0 ? 4 : 5;
}

// World-unit coordinates across a face, so studs keep one per unit.
vec2 face_coords(int face)
{
    vec3 p = v_local_pos * v_size;
    if (face <= 1) return vec2(face == 0 ? p.x : -p.x, p.y);
    if (face <= 3) return vec2(p.x, face == 2 ? -p.z : p.z);
    return vec2(face == 4 ? -p.z : p.z, p.y);
}

// Face uv in 0..1 over the whole face (decals).
vec2 face_unit_uv(int face)
{
    vec3 p = v_local_pos + 0.5;
    if (face <= 1) return vec2(face == 0 ? p.x : 1.0 - p.x, p.y);
    if (face <= 3) return vec2(p.x, face == 2 ? 1.0 - p.z : p.z);
    return vec2(face == 4 ? 1.0 - p.z : p.z, p.y);
}

vec3 face_tangent(int face)
{
    if (face <= 1) return vec3(face == 0 ? 1.0 : -1.0, 0.0, 0.0);
    if (face <= 3) return vec3(1.0, 0.0, 0.0);
    return vec3(0.0, 0.0, face == 4 ? -1.0 : 1.0);
}

// Stored decal slot (+Y, -Y, +Z, -Z, -X, +X) of a mesh face.
int decal_slot(int face)
{
    int slots[6] = int[6](2, 3, 0, 1, 5, 4);
    return slots[face];
}

float evsm_visibility(SHADOW_SAMPLER map, mat4 ls, vec3 pos, float bias)
{
    vec4 lp = ls * vec4(pos, 1.0);
    vec3 c = lp.xyz / max(lp.w, 1e-6) * 0.5 + 0.5;
    if (c.x <= 0.0 || c.x >= 1.0 || c.y <= 0.0 || c.y >= 1.0 || c.z >= 1.0) return 1.0;
    vec2 m = texture(map, c.xy).rg;
    float d = clamp(c.z - bias, 0.0, 1.0);
    float w = exp(u_shadow_exp * d);
    if (w <= m.x) return 1.0;
    float var = max(m.y - m.x * m.x, 1e-5 * w * w);
    float diff = w - m.x;
    float p = var / (var + diff * diff);
    float soft = u_shadow_soft > 0 ? 0.15 : 0.3;
    return clamp((p - soft) / (1.0 - soft), 0.0, 1.0);
}

float sun_visibility(vec3 pos, vec3 n)
{
#ifdef QG_FULL_LIGHT
    float ndl = max(dot(n, -u_light_dir), 0.0);
    if (u_shadow_enabled == 1) {
        float range = max(u_shadow_range, 1.0);
        float bias = (0.0015 + 0.004 * (1.0 - ndl)) * (50.0 / range);
        vec3 p = pos + n * 0.04;
        if (u_shadow_cascades == 1) {
            vec4 lp = u_light_space_near * vec4(p, 1.0);
            vec2 c = lp.xy / max(lp.w, 1e-6);
            if (max(abs(c.x), abs(c.y)) < 0.92)
                return evsm_visibility(u_shadow_map_near, u_light_space_near, p, bias * 0.6);
        }
        return evsm_visibility(u_shadow_map, u_light_space, p, bias);
    }
    if (u_voxel_enabled == 1) {
        float span = u_voxel_size * float(max(u_voxel_dim, 1));
        vec3 rel = pos - u_voxel_origin;   // from the corner of cell 0
        if (length(rel.xz - vec2(0.5 * span)) < u_voxel_range) {
            // half a cell along the normal: the free cell in front of the surface
            vec3 t = (rel + n * (0.5 * u_voxel_size)) / span;
            return texture(u_voxel_map, t).r;
        }
    }
#endif
    return 1.0;
}

vec3 point_lights(vec3 pos, vec3 n)
{
    vec3 sum = vec3(0.0);
#ifdef QG_FULL_LIGHT
    int count = min(u_glow_light_count, 32);
    for (int i = 0; i < count; i++) {
        uint owner = u_glow_light_entity[i] & 0x7fffffffu;
        if (owner != 0u && owner == u_shadow_id && v_instanced == 0) continue;   // a lamp does not light itself
        vec3 d = u_glow_light_pos[i] - pos;
        float dist = length(d);
        float r = max(u_glow_light_range[i], 0.01);
        if (dist >= r) continue;
        float att = 1.0 - dist / r;
        att *= att;
        float ndl = max(dot(n, d / max(dist, 1e-4)), 0.0) * 0.85 + 0.15;
        sum += u_glow_light_color[i] * att * ndl;
    }
#endif
    return sum;
}

void main()
{
    int face = mesh_face(v_local_normal);
    vec3 n = normalize(v_normal);
    vec3 base = v_color;
    float alpha = u_alpha * v_fx.w;
    float spec_amount = 0.08;

    // Surface kind of this face: 0 plain, 1 stud, 2 inlet.
    int surf = 0;
    if (v_instanced == 1) {
        int code = int(v_face_code + 0.5);
        for (int k = 0; k < face; k++) code /= 3;
        surf = code - (code / 3) * 3;
    } else if (u_face_mode == 1) {
        surf = u_face_surf[face];
    }

    vec3 bitangent = cross(v_local_normal, face_tangent(face));
    mat3 tbn_local = mat3(face_tangent(face), bitangent, v_local_normal);
    vec3 local_n = v_local_normal;
    bool bumped = false;

    if (surf > 0 && u_part_shape == 0) {
        vec2 sc = fract(face_coords(face));
        vec4 s = surf == 1 ? texture(u_texture, sc) : texture(u_inlet_map, sc);
        base *= mix(vec3(1.0), s.rgb * 1.6, 0.85);
        vec3 sn = texture(u_normal_map, sc).xyz * 2.0 - 1.0;
        local_n = normalize(tbn_local * sn);
        bumped = true;
    } else if (u_part_material > 0 && u_part_material < 13) {
        vec2 mc = face_coords(face) * 0.25;
        if (u_part_shape != 0) mc = vec2(atan(v_local_pos.z, v_local_pos.x) * 0.6366, v_local_pos.y) * v_size.xy * 0.25;
        vec3 alb = texture(u_mat_albedo, mc).rgb;
        base *= alb * 1.7;
        vec3 mn = texture(u_mat_normal, mc).xyz * 2.0 - 1.0;
        if (dot(mn, mn) > 0.01) {
            local_n = normalize(tbn_local * mn);
            bumped = true;
        }
        spec_amount = texture(u_mat_specular, mc).r * 0.9 + 0.05;
    } else if ((u_mesh_maps & 1) != 0) {
        vec3 mn = texture(u_mat_normal, v_uv).xyz * 2.0 - 1.0;
        local_n = normalize(tbn_local * mn);
        bumped = true;
    }
    if ((u_mesh_maps & 2) != 0) spec_amount = texture(u_mat_specular, v_uv).r;

    // Whole-part textures by mode.
    if (u_has_texture != 0 && v_fx.y < 0.5) {
        vec4 t = texture(u_texture, v_uv);
        if (u_has_texture == 1) base = mix(base, t.rgb, t.a);
        else if (u_has_texture == 3) base = mix(base, t.rgb * base, t.a);
        else if (u_has_texture == 4) { base *= t.rgb; alpha *= t.a; }
        else if (u_has_texture == 5) { base *= t.rgb; alpha *= t.a; }
        else base *= t.rgb;
    }

    // Decals of the face's stored slot.
    if (u_decal_mask != 0 && u_part_shape == 0) {
        int slot = decal_slot(face);
        if ((u_decal_mask & (1 << slot)) != 0) {
            vec2 tile = u_decal_tile[slot];
            if (tile.x <= 0.0) tile = vec2(1.0);
            vec2 duv = face_unit_uv(face) * tile;
            vec4 d = texture(u_decal_map, vec3(duv, float(slot)));
            float a = (u_decal_opaque & (1 << slot)) != 0 ? 1.0 : d.a;
            base = mix(base, d.rgb, a);
            alpha = max(alpha, a);
            vec3 dn = texture(u_decal_nml_map, vec3(duv, float(slot))).xyz;
            if (dot(dn, dn) > 0.01) {
                local_n = normalize(tbn_local * (dn * 2.0 - 1.0));
                bumped = true;
            }
            spec_amount = max(spec_amount, texture(u_decal_spec_map, vec3(duv, float(slot))).r * a);
        }
    }
    if (bumped) {
        vec3 world_n = local_n;
        // Rotate the local perturbation into the world by the same rotation as the geometric normal.
        vec3 axis = cross(v_local_normal, n);
        float s = length(axis);
        float c = dot(v_local_normal, n);
        if (s > 1e-4) {
            axis /= s;
            world_n = local_n * c + cross(axis, local_n) * s + axis * dot(axis, local_n) * (1.0 - c);
        } else if (c < 0.0) {
            world_n = -local_n;
        }
        n = normalize(world_n);
    }

    vec3 L = -normalize(u_light_dir);
    vec3 V = normalize(u_camera_pos - v_world_pos);
    float ndl = max(dot(n, L), 0.0);
    float vis = sun_visibility(v_world_pos, normalize(v_normal));
    float sky_amount = 0.5 + 0.5 * n.y;
    vec3 ambient = mix(vec3(0.18, 0.17, 0.16), vec3(0.32, 0.36, 0.44), sky_amount);
    ambient *= 1.0 - clamp(u_contact_shade, 0.0, 1.0) * 0.5;
    vec3 H = normalize(L + V);
    float spec = pow(max(dot(n, H), 0.0), 32.0) * spec_amount * vis;
    vec3 lit = base * (ambient + u_light_color * ndl * vis) + u_light_color * spec + base * point_lights(v_world_pos, n);
    lit += base * (u_glow + v_fx.x) * 1.5;

    if (u_fog_enabled == 1) {
        float f = clamp((v_view_depth - u_fog_start) / max(u_fog_end - u_fog_start, 1.0), 0.0, 1.0);
        lit = mix(lit, u_fog_color, f);
    }
    alpha = clamp(alpha, 0.0, 1.0);
    o_color = vec4(lit, alpha);
    // Premultiplied as the blend of (source alpha, 1) or (source alpha, 1 - source
    // alpha) would weigh the clamped colour: one blend draws both kinds.
    if (v_fx.z > 0.5) o_color = vec4(clamp(lit, 0.0, 1.0) * alpha, v_fx.z > 1.5 ? 0.0 : alpha);
#if defined(QG_FX_LAYER)
    o_over_black = o_color;
    o_over_white = o_color;
#elif !defined(QG_NO_FOG_MRT)
    o_fog_depth = v_view_depth;
#endif
}
