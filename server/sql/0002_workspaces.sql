-- Workspaces and their members, the procedures that list, create and rename them, and
-- sign-up, which gives every new account its first workspace.
-- Procedures callable over HTTP live in schema api; everything else is internal.
-- Errors: SQLSTATE 42501 with message "forbidden: ..." for refused access, P0001 with a
-- message that starts with the error code (bad_name, too_many_workspaces ...) otherwise.

create schema app;
create schema api;

create table app.workspaces (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  kind text not null default 'workspace' check (kind in ('workspace', 'notebook')),
  created_by uuid not null references auth.users on delete cascade,
  notebook_id uuid,
  created_at timestamptz not null default now()
);

create table app.members (
  workspace_id uuid not null references app.workspaces on delete cascade,
  user_id uuid not null references auth.users on delete cascade,
  role text not null check (role in ('owner', 'editor', 'viewer')),
  joined_at timestamptz not null default now(),
  primary key (workspace_id, user_id)
);
create index members_user on app.members (user_id);

-- The signed-in caller, or a refusal for anonymous calls.
create function app.caller() returns uuid
language plpgsql stable as $$
declare
  v_uid uuid := auth.uid();
begin
  if v_uid is null then
    raise exception using errcode = '42501', message = 'forbidden: sign in first';
  end if;
  return v_uid;
end $$;

create function app.role_in(p_workspace uuid, p_user uuid) returns text
language sql stable as $$
  select role from app.members where workspace_id = p_workspace and user_id = p_user
$$;

create function app.check_name(p_name text) returns text
language plpgsql immutable as $$
declare
  v_name text := btrim(coalesce(p_name, ''));
begin
  if char_length(v_name) not between 1 and 120 then
    raise exception using errcode = 'P0001', message = 'bad_name: names must be 1-120 characters';
  end if;
  return v_name;
end $$;

create function app.workspace_json(p_workspace uuid, p_user uuid) returns jsonb
language sql stable as $$
  select jsonb_build_object(
    'id', w.id, 'name', w.name, 'kind', w.kind, 'role', m.role,
    'is_creator', w.created_by = p_user,
    'member_count', (select count(*) from app.members c where c.workspace_id = w.id),
    'notebook_id', w.notebook_id,
    'owner_email', case when w.kind = 'notebook' and w.created_by <> p_user
                        then (select email from auth.users u where u.id = w.created_by) end,
    'created_at', to_char(w.created_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'))
  from app.workspaces w
  join app.members m on m.workspace_id = w.id and m.user_id = p_user
  where w.id = p_workspace
$$;

create function app.new_workspace(p_user uuid, p_name text, p_kind text) returns uuid
language plpgsql as $$
declare
  v_id uuid;
begin
  insert into app.workspaces (name, kind, created_by) values (p_name, p_kind, p_user) returning id into v_id;
  insert into app.members (workspace_id, user_id, role) values (v_id, p_user, 'owner');
  return v_id;
end $$;

-- A new account and its first workspace, in one transaction, so no device of a brand-new
-- account ever lists zero workspaces (two devices would otherwise both create "My Notes").
create function auth.sign_up(p_email text, p_password_hash text) returns uuid
language plpgsql as $$
declare
  v_user uuid;
begin
  insert into auth.users (email, password_hash) values (p_email, p_password_hash)
    on conflict (email) do nothing returning id into v_user;
  if v_user is null then
    raise exception using errcode = '23505', message = 'user_exists: an account with this e-mail exists';
  end if;
  perform app.new_workspace(v_user, 'My Notes', 'workspace');
  return v_user;
end $$;

create function auth.find_user(p_email text, out user_id uuid, out password_hash text)
language sql stable as $$
  select id, password_hash from auth.users where email = p_email
$$;

create function api.my_workspaces() returns jsonb
language plpgsql stable as $$
declare
  v_uid uuid := app.caller();
begin
  return coalesce((
    select jsonb_agg(app.workspace_json(w.id, v_uid) order by w.created_at, w.id)
      from app.workspaces w join app.members m on m.workspace_id = w.id
     where m.user_id = v_uid), '[]'::jsonb);
end $$;

create function api.create_workspace(p_name text) returns jsonb
language plpgsql as $$
declare
  v_uid uuid := app.caller();
  v_name text := app.check_name(p_name);
  v_id uuid;
begin
  -- Serialises this user's creations so the limit holds under concurrent calls.
  perform 1 from auth.users where id = v_uid for update;
  if (select count(*) from app.workspaces where created_by = v_uid and kind = 'workspace') >= 20 then
    raise exception using errcode = 'P0001', message = 'too_many_workspaces: the limit is 20 workspaces';
  end if;
  -- A statement of its own: the answer must be read after the insert is visible.
  v_id := app.new_workspace(v_uid, v_name, 'workspace');
  return app.workspace_json(v_id, v_uid);
end $$;

create function api.rename_workspace(p_workspace uuid, p_name text) returns jsonb
language plpgsql as $$
declare
  v_uid uuid := app.caller();
  v_name text := app.check_name(p_name);
begin
  if app.role_in(p_workspace, v_uid) is distinct from 'owner' then
    raise exception using errcode = '42501', message = 'forbidden: only owners rename a workspace';
  end if;
  update app.workspaces set name = v_name where id = p_workspace;
  return app.workspace_json(p_workspace, v_uid);
end $$;
