-- The vault record of each user with its revision, and the onboarding flags.

create table app.vaults (
  user_id uuid primary key references auth.users on delete cascade,
  data jsonb not null,
  rev bigint not null,
  updated_at timestamptz not null default now()
);

create table app.flags (
  user_id uuid primary key references auth.users on delete cascade,
  flags jsonb not null default '{}'::jsonb
);

-- -> {data, rev}; both null when the user has no vault yet.
create function api.get_my_vault() returns jsonb
language plpgsql stable as $$
declare
  v_uid uuid := app.caller();
  v_vault app.vaults;
begin
  select * into v_vault from app.vaults where user_id = v_uid;
  return jsonb_build_object('data', v_vault.data, 'rev', v_vault.rev);
end $$;

-- Saves the whole record when p_rev is the revision the caller read (null when it read none)
-- and answers the new revision. A stale revision fails with SQLSTATE 40001 "conflict".
create function api.save_my_vault(p_data jsonb, p_rev bigint default null) returns jsonb
language plpgsql as $$
declare
  v_uid uuid := app.caller();
  v_rev bigint;
begin
  if jsonb_typeof(p_data) is distinct from 'object' then
    raise exception using errcode = '22023', message = 'invalid: p_data must be an object';
  end if;
  if octet_length(p_data::text) > 1024 * 1024 then
    raise exception using errcode = '22023', message = 'invalid: vault record too large';
  end if;
  select rev into v_rev from app.vaults where user_id = v_uid for update;
  if not found then
    if p_rev is not null and p_rev <> 0 then
      raise exception using errcode = '40001', message = 'conflict: the vault changed on another device';
    end if;
    insert into app.vaults (user_id, data, rev) values (v_uid, p_data, 1)
      on conflict (user_id) do nothing;
    if not found then
      raise exception using errcode = '40001', message = 'conflict: the vault changed on another device';
    end if;
    return to_jsonb(1);
  end if;
  if p_rev is distinct from v_rev then
    raise exception using errcode = '40001', message = 'conflict: the vault changed on another device';
  end if;
  update app.vaults set data = p_data, rev = v_rev + 1, updated_at = now() where user_id = v_uid;
  return to_jsonb(v_rev + 1);
end $$;

create function api.my_flags() returns jsonb
language sql stable as $$
  select coalesce((select flags from app.flags where user_id = app.caller()), '{}'::jsonb)
$$;

-- Merges p_patch into the flags (a key set to null is removed) and answers the new flags.
create function api.patch_flags(p_patch jsonb) returns jsonb
language plpgsql as $$
declare
  v_uid uuid := app.caller();
  v_flags jsonb;
begin
  if jsonb_typeof(p_patch) is distinct from 'object' then
    raise exception using errcode = '22023', message = 'invalid: p_patch must be an object';
  end if;
  insert into app.flags (user_id) values (v_uid) on conflict (user_id) do nothing;
  select (flags || p_patch) - array(select key from jsonb_each(p_patch) where value = 'null'::jsonb)
    into v_flags
    from app.flags where user_id = v_uid for update;
  if octet_length(v_flags::text) > 65536 then
    raise exception using errcode = '22023', message = 'invalid: flags too large';
  end if;
  update app.flags set flags = v_flags where user_id = v_uid;
  return v_flags;
end $$;
