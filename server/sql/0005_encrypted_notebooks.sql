-- Notebooks one member encrypted with a key of their own vault: their notes are sealed for that
-- member alone, so every member's app must know which notebooks they are and whose key they use.
-- The server never sees those keys; it only keeps this list and who may change it.

create table app.encrypted_notebooks (
  workspace_id uuid not null references app.workspaces on delete cascade,
  notebook_id uuid not null,
  owner_id uuid not null references auth.users on delete cascade,
  created_at timestamptz not null default now(),
  primary key (workspace_id, notebook_id)
);

-- -> [{notebook_id, owner_id, owner_email, created_at}] of the workspace, for its members only.
create function api.list_encrypted_notebooks(p_workspace uuid) returns jsonb
language plpgsql stable as $$
declare
  v_uid uuid := app.caller();
begin
  if app.role_in(p_workspace, v_uid) is null then
    raise exception using errcode = '42501', message = 'forbidden: not a member of this workspace';
  end if;
  return coalesce((
    select jsonb_agg(jsonb_build_object(
             'notebook_id', e.notebook_id,
             'owner_id', e.owner_id,
             'owner_email', u.email,
             'created_at', to_char(e.created_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'))
           order by e.created_at, e.notebook_id)
      from app.encrypted_notebooks e
      left join auth.users u on u.id = e.owner_id
     where e.workspace_id = p_workspace), '[]'::jsonb);
end $$;

-- Owners and editors turn a notebook's encryption on (recording themselves as its owner) or
-- off. While one member holds it, nobody else may take it over or turn it off: their notes
-- would stay sealed under a key the others cannot use. Repeating the current state changes
-- nothing. -> {notebook_id, on}.
create function api.set_notebook_encrypted(p_workspace uuid, p_notebook uuid, p_on boolean) returns jsonb
language plpgsql as $$
declare
  v_uid uuid := app.caller();
  v_owner uuid;
begin
  if p_notebook is null or p_on is null then
    raise exception using errcode = '22023', message = 'invalid: p_notebook and p_on are required';
  end if;
  if coalesce(app.role_in(p_workspace, v_uid), '') not in ('owner', 'editor') then
    raise exception using errcode = '42501', message = 'forbidden: only owners and editors encrypt notebooks';
  end if;
  select owner_id into v_owner from app.encrypted_notebooks
   where workspace_id = p_workspace and notebook_id = p_notebook for update;
  if found and v_owner <> v_uid then
    raise exception using errcode = '42501', message = 'forbidden: another member encrypted this notebook';
  end if;
  if p_on and not found then
    insert into app.encrypted_notebooks (workspace_id, notebook_id, owner_id)
      values (p_workspace, p_notebook, v_uid)
      on conflict (workspace_id, notebook_id) do nothing;
    if not found then
      -- Someone turned it on between the read and the insert.
      raise exception using errcode = '42501', message = 'forbidden: another member encrypted this notebook';
    end if;
  elsif not p_on and found then
    delete from app.encrypted_notebooks where workspace_id = p_workspace and notebook_id = p_notebook;
  end if;
  return jsonb_build_object('notebook_id', p_notebook, 'on', p_on);
end $$;

-- A record without any way to unlock would lock its owner out of every sealed note for good,
-- so save_my_vault (and anything else writing app.vaults) refuses it.
create function app.vault_needs_unlocker() returns trigger
language plpgsql as $$
begin
  if jsonb_typeof(new.data -> 'unlockers') is distinct from 'array' or jsonb_array_length(new.data -> 'unlockers') = 0 then
    raise exception using errcode = '22023', message = 'invalid: a vault record needs at least one way to unlock';
  end if;
  return new;
end $$;

create trigger vaults_need_unlocker before insert or update of data on app.vaults
  for each row execute function app.vault_needs_unlocker();
